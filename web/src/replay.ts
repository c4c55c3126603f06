// Replay of time-tag files on a virtual device of the native library: the
// sample files beside the library, the speed, starting and stopping, and the
// progress record. The simulated library's virtual devices cannot replay;
// they answer the first read with a refusal and the page offers nothing.
import { device, measurement } from "./client";
import { type Json, RpcError } from "./rpc";

/** The measurement that shows what a sample holds: constructor values by parameter name, and how to view it. */
export interface SuggestedMeasurement {
  class: string;
  settings: Record<string, number | number[]>;
  view: { logY?: boolean; normalized?: boolean };
}

export interface SampleFile {
  name: string;
  path: string;
  tags: number;
  /** Tag time from the first to the last tag, in ps. */
  duration: number;
  /** The notes of the build's own samples: what the file holds, which channels to use, what to see. */
  title?: string;
  holds?: string;
  channels?: string;
  see?: string;
  measurement?: SuggestedMeasurement;
}

export type ReplayState = "idle" | "running" | "finished" | "stopped" | "failed";

export interface ReplayProgress {
  state: ReplayState;
  running: boolean;
  file: string;
  /** Tags in the chosen range, and those replayed so far. */
  tags: number;
  replayed: number;
  fraction: number;
  /** Tag time replayed and to replay, in ps. */
  time: number;
  duration: number;
  dropped: number;
  skipped: number;
  error: string | null;
  speed: number;
  /** A loop starts its range again at the end, each round later in time; rounds completed. */
  loop?: boolean;
  rounds?: number;
}

export type SpeedMode = "realtime" | "multiple" | "fastest";

/** The speed the device takes: a multiple of real time; 0 is as fast as the file can be read. */
export function speedValue(mode: SpeedMode, multiple: number): number {
  return mode === "fastest" ? 0 : mode === "realtime" ? 1 : multiple;
}

/** The form's reading of a device's speed. */
export function speedMode(speed: number): SpeedMode {
  return speed <= 0 ? "fastest" : speed === 1 ? "realtime" : "multiple";
}

/** The sample files; null when the device's library has no replay. */
export async function readSampleFiles(deviceId: string): Promise<SampleFile[] | null> {
  try {
    const files = await device(deviceId).getSampleFiles();
    return Array.isArray(files) ? files : [];
  } catch (err) {
    // A library without the operation has no replay; any other failure,
    // and an unreachable server, is passed on.
    if (err instanceof RpcError && err.message.includes("FunctionNotFound")) return null;
    throw err;
  }
}

/** The sample a replay reads, when it is one of the samples beside the library. */
export function sampleOf(
  files: SampleFile[] | null | undefined,
  progress: ReplayProgress | null | undefined,
): SampleFile | undefined {
  if (!files || !progress?.file) return undefined;
  return files.find((f) => f.path === progress.file);
}

export function readReplayProgress(deviceId: string): Promise<ReplayProgress | null> {
  return device(deviceId).getReplayProgress();
}

export function setReplaySpeed(deviceId: string, speed: number): Promise<Json> {
  return device(deviceId).setReplaySpeed(speed);
}

export function stopReplay(deviceId: string): Promise<Json> {
  return device(deviceId).stopReplay();
}

export interface ReplayRequest {
  file: string;
  beginPs: number;
  /** Negative: to the end of the file. */
  durationPs: number;
  speed: number;
  loop: boolean;
  /** Measurements of the device to clear first, so the replay starts from empty data. */
  clear: string[];
}

/** Sets the speed, clears the chosen measurements and starts the replay; the server's refusal comes back as an RpcError. */
export async function startReplay(deviceId: string, request: ReplayRequest): Promise<ReplayProgress | null> {
  await setReplaySpeed(deviceId, request.speed);
  await Promise.all(request.clear.map((id) => measurement(deviceId, id).clear()));
  return device(deviceId).replay(request.file, request.beginPs, request.durationPs, request.loop);
}
