// Replay of time-tag files on a virtual device of the native library: the
// sample files beside the library, the speed, starting and stopping, and the
// progress record. The simulated library's virtual devices cannot replay;
// they answer the first read with a refusal and the page offers nothing.
import { deviceCall, type Json, measurementCall, RpcError } from "./rpc";

export interface SampleFile {
  name: string;
  path: string;
  tags: number;
  /** Tag time from the first to the last tag, in ps. */
  duration: number;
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
    const files = await deviceCall<SampleFile[] | null>(deviceId, "getSampleFiles");
    return Array.isArray(files) ? files : [];
  } catch (err) {
    // A library without the operation has no replay; any other failure,
    // and an unreachable server, is passed on.
    if (err instanceof RpcError && err.message.includes("FunctionNotFound")) return null;
    throw err;
  }
}

export function readReplayProgress(deviceId: string): Promise<ReplayProgress | null> {
  return deviceCall<ReplayProgress | null>(deviceId, "getReplayProgress");
}

export function setReplaySpeed(deviceId: string, speed: number): Promise<Json> {
  return deviceCall(deviceId, "setReplaySpeed", [speed]);
}

export function stopReplay(deviceId: string): Promise<Json> {
  return deviceCall(deviceId, "stopReplay");
}

export interface ReplayRequest {
  file: string;
  beginPs: number;
  /** Negative: to the end of the file. */
  durationPs: number;
  speed: number;
  /** Measurements of the device to clear first, so the replay starts from empty data. */
  clear: string[];
}

/** Sets the speed, clears the chosen measurements and starts the replay; the server's refusal comes back as an RpcError. */
export async function startReplay(deviceId: string, request: ReplayRequest): Promise<ReplayProgress | null> {
  await setReplaySpeed(deviceId, request.speed);
  await Promise.all(request.clear.map((id) => measurementCall(deviceId, id, "clear")));
  return deviceCall<ReplayProgress | null>(deviceId, "replay", [request.file, request.beginPs, request.durationPs]);
}
