// The page's picture of the server: scanned devices, the open devices'
// settings and status, and the measurements. Filled by actions.ts only.
import type { InitSetting } from "./catalogue";
import type { Json } from "./rpc";
import { Store } from "./store";

export interface SyncedDevice {
  serial: string;
  model: string;
  firmware_version: string;
}

export interface OpenDeviceRecord {
  id: string;
  active: 1;
  syncedDevices: SyncedDevice[];
  cnConfiguration: { [key: string]: Json } | null;
  model: string;
  measurements: { id: string; pyClassName: string }[];
}

export interface FreeDeviceRecord {
  id: string;
  model: string;
  active: 0;
}

export type ScanRecord = OpenDeviceRecord | FreeDeviceRecord;

export interface ChannelRecord {
  channelNumber: number;
  testSignal: boolean;
  triggerLevel: number;
  deadtime: number;
  inputDelay: number;
  eventDivider: number;
  name: string;
  virtual: boolean;
}

export interface Wrapped<T> {
  value: T;
}

export interface SoftwareClockRecord {
  input_frequency: Wrapped<number>;
  averaging_periods: Wrapped<number>;
  clock_channel: Wrapped<number | null>;
  enabled: boolean;
  is_locked?: boolean;
  period_error?: string;
  phase_error_estimation?: string;
  error_counter?: number;
  [key: string]: unknown;
}

export interface NetworkServerRecord {
  connection_mode: Wrapped<number | string>;
  exposed_channels: Wrapped<number[]>;
  port_number: Wrapped<number>;
  enabled: boolean;
  [key: string]: unknown;
}

export interface DeviceDetails {
  id: string;
  isVirtual: boolean;
  name: string;
  comments: string;
  model: string;
  conditionalFilter: { trigger: number[]; filtered: number[] };
  channels: ChannelRecord[];
  rising: number[];
  falling: number[];
  unused: number;
  triggerRange: [number, number];
  softwareClock: SoftwareClockRecord | null;
  network: NetworkServerRecord | null;
  configuration: { [key: string]: Json } | null;
}

export interface AsyncError {
  message: string;
  level: number;
}

export interface DeviceStatus {
  overflows: number;
  lastError: AsyncError | null;
  softwareClock: SoftwareClockRecord | null;
  readAt: number;
}

export interface EntrySetting {
  pyVarName: string;
  value: Json;
}

export type StartForType = "startFor" | "startForClear" | "startForClearCyclic";

/** The page's own state of a measurement, kept by the server as json_settings. */
/** A card's data frozen as a named overlay (x in the plot's units, the first series' values). */
export interface ReferenceTrace {
  name: string;
  x: number[];
  y: number[];
  shown: boolean;
}

export interface JsonSettings {
  version: number;
  runStartForInfo?: { startForType: StartForType; duration: number; durationUnit?: string; counter?: number };
  /** Reference traces: kept with the measurement, so the saved document carries them. */
  references?: ReferenceTrace[];
  [key: string]: Json | undefined | JsonSettings["runStartForInfo"] | ReferenceTrace[];
}

export interface MeasurementInfo {
  id: string;
  deviceId: string;
  pyClassName: string;
  initSettings: InitSetting[];
  entrySettings: EntrySetting[];
  jsonSettings: JsonSettings;
  running: boolean;
  /** Set when the server no longer knows the measurement. */
  gone?: boolean;
}

export interface Notice {
  id: number;
  level: "info" | "error";
  title: string;
  text?: string;
}

export const scan = new Store<ScanRecord[]>([]);
export const scanLoaded = new Store(false);
export const selectedDeviceId = new Store<string | null>(null);
export const deviceDetails = new Store<Record<string, DeviceDetails>>({});
export const deviceStatus = new Store<Record<string, DeviceStatus>>({});
export const measurements = new Store<MeasurementInfo[]>([]);
export const notices = new Store<Notice[]>([]);

export function openDevices(records: ScanRecord[]): OpenDeviceRecord[] {
  return records.filter((r): r is OpenDeviceRecord => r.active === 1);
}

export function entryValue(m: MeasurementInfo, pyVarName: string): Json | undefined {
  return m.entrySettings.find((s) => s.pyVarName === pyVarName)?.value;
}

export function measurementName(m: MeasurementInfo): string {
  const name = entryValue(m, "name");
  return typeof name === "string" && name.trim() ? name.trim() : m.pyClassName;
}

/** The names the user gave the device's channels, by channel number (the pickers, legends and readouts show them). */
export function channelNamesOf(device: DeviceDetails): Record<number, string> {
  const names: Record<number, string> = {};
  for (const c of device.channels)
    if (c.name && c.name.trim() && c.name.trim() !== String(c.channelNumber)) names[c.channelNumber] = c.name.trim();
  return names;
}
