// Replay of time-tag files on a virtual device of the native library: the
// sample files beside the library, the speed, starting and stopping, and the
// progress record. The simulated library's virtual devices cannot replay;
// they answer the first read with a refusal and the page offers nothing.
import { device, measurement, server } from "./client";
import { downloadBundle, type Json, RpcError, uploadBundle } from "./rpc";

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
  /** Null for a live feed. */
  file: string | null;
  /** A live feed: the generator's sources in real time; tags and replayed count the tags made. */
  live?: boolean;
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
  /** What the replayed file's header says about its recording (null while no file was replayed). */
  file_header?: FileHeader | null;
}

/** A replayed file's header: its format, the instrument, resolution and acquisition time in ps, when it was made. */
export interface FileHeader {
  format: string;
  instrument: string | null;
  resolution: number;
  acquisition_time: number | null;
  created: string | null;
}

/** The header of a replayed file as one line: "PTU T2 · MultiHarp · 5 ps resolution · 10 s acquisition · 2023-03-15". */
export function describeFileHeader(r: FileHeader, time: (ps: number) => string): string {
  const parts = [r.format];
  if (r.instrument) parts.push(r.instrument);
  if (r.resolution > 0) parts.push(`${time(r.resolution)} resolution`);
  if (r.acquisition_time) parts.push(`${time(r.acquisition_time)} acquisition`);
  if (r.created) parts.push(`made ${r.created.replace("T", " ").replace("Z", " UTC")}`);
  return parts.join(" · ");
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

/** A live source record: its kind and that kind's fields (channels, rates per second, times in ps). */
export type LiveSource = { kind: string } & Record<string, number | string>;

/** The live sources the panel offers: the physics of the sample files, in real time. */
export const LIVE_PRESETS: { name: string; sources: LiveSource[] }[] = [
  {
    name: "photon pairs on 1 and 2 (1.5 ns apart)",
    sources: [
      { kind: "pairs", channel_1: 1, channel_2: 2, rate: 20000, delay: 1500, jitter: 50 },
      { kind: "poisson", channel: 1, rate: 1e5 },
      { kind: "poisson", channel: 2, rate: 1e5 },
    ],
  },
  {
    name: "fluorescence: laser sync on 1, detector on 2 (2.5 ns)",
    sources: [
      { kind: "laser", sync: 1, detector: 2, rate: 5e6, lifetime: 2500, probability: 0.05, delay: 3000, jitter: 30 },
    ],
  },
  {
    name: "single emitter on 1 and 2 (antibunched)",
    sources: [
      {
        kind: "antibunched",
        channel_1: 1,
        channel_2: 2,
        excitation_rate: 2e7,
        lifetime: 1000,
        efficiency: 0.05,
        jitter: 20,
      },
    ],
  },
  {
    name: "Poisson on 1 to 4",
    sources: [1e5, 2e5, 5e4, 1e4].map((rate, i) => ({ kind: "poisson", channel: i + 1, rate })),
  },
];

/** Starts a live feed from these sources, or changes the sources of the one that runs. */
export async function startLive(
  deviceId: string,
  sources: LiveSource[],
  running: boolean,
  clear: string[],
): Promise<ReplayProgress | null> {
  if (running) {
    await device(deviceId).setLiveSources(sources);
    return device(deviceId).getReplayProgress();
  }
  await Promise.all(clear.map((id) => measurement(deviceId, id).clear()));
  return device(deviceId).startLive(sources);
}

export interface RecordingProgress {
  state: "idle" | "recording" | "finished" | "failed";
  recording: boolean;
  file: string | null;
  tags: number;
  error: string | null;
}

export const readRecording = (deviceId: string) => device(deviceId).getRecordingProgress();
export const startRecording = (deviceId: string, file: string) => device(deviceId).startRecording(file);
export const stopRecording = (deviceId: string) => device(deviceId).stopRecording();

export interface BundleSaved {
  file: string;
  devices: string[];
}
export interface BundleOpened {
  status?: string;
  folder?: string;
}

export const saveBundle = (path: string) => server.saveBundle(path);

/** Downloads the arrangement with its data as a bundle file. */
export async function downloadBundleFile(): Promise<void> {
  const bytes = await downloadBundle();
  const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = "arrangement.cnbundle";
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export const openBundleFile = (file: File) => uploadBundle(file, file.name);
export const openBundle = (path: string) => server.openBundle(path);
