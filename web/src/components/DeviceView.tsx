// The selected device: name, comments, identity, a polled status line and
// three tabs (measurements, channels, clock and services).
import { useEffect, useState } from "preact/hooks";
import {
  clearDeviceErrors,
  loadDeviceDetails,
  refreshStatus,
  renameDevice,
  reportError,
  setDeviceComments,
} from "../actions";
import { deviceDetails, deviceStatus, type OpenDeviceRecord, scan, selectedDeviceId } from "../model";
import { usePoll } from "../poll";
import { streamOpen, viewDevice } from "../events";
import { DeviceSharing } from "./Sharing";
import { online } from "../rpc";
import { useStore } from "../store";
import { ChannelTable } from "./ChannelTable";
import { CommitInput } from "./fields";
import { MeasurementsPanel } from "./MeasurementsPanel";
import { SampleLine } from "./SampleLine";
import { ServicesPanel } from "./ServicesPanel";

const STATUS_PERIOD_MS = 1500;

export type DeviceTab = "measurements" | "channels" | "services";
export const deviceTab = { current: "measurements" as DeviceTab, listeners: new Set<(t: DeviceTab) => void>() };
export function showTab(tab: DeviceTab) {
  deviceTab.current = tab;
  deviceTab.listeners.forEach((l) => l(tab));
}

export function DeviceView() {
  const id = useStore(selectedDeviceId);
  const records = useStore(scan);
  const details = useStore(deviceDetails);
  const record = records.find((r): r is OpenDeviceRecord => r.active === 1 && r.id === id);
  const [tab, setTab] = useState<DeviceTab>(deviceTab.current);
  useEffect(() => {
    deviceTab.listeners.add(setTab);
    return () => deviceTab.listeners.delete(setTab);
  }, []);

  useEffect(() => {
    if (!id) return;
    loadDeviceDetails(id).catch((err) => reportError(`Could not read ${id}`, err, true));
  }, [id, record?.measurements.length]);
  useEffect(() => {
    document.title = id ? `${details[id]?.name?.trim() || id} · Chronode` : "Chronode";
  }, [id, details[id ?? ""]?.name]);

  if (!id || !record) {
    return (
      <main class="device-view empty" aria-label="Device">
        <div class="empty-state">
          <h2>No device open</h2>
          <p>Open an attached device or create a virtual one in the sidebar, or load a saved arrangement.</p>
        </div>
      </main>
    );
  }
  const d = details[id];
  const firmware = record.cnConfiguration?.["firmware version"];
  const tabs: [DeviceTab, string][] = [
    ["measurements", "Measurements"],
    ["channels", "Channels"],
    ["services", "Filter, clock & server"],
  ];
  return (
    <main class="device-view" aria-label={`Device ${id}`}>
      <header class="device-header">
        <div class="device-title">
          <CommitInput
            id="device-name"
            class="title-input"
            label="Device name"
            value={d?.name ?? ""}
            placeholder="Device name"
            onCommit={(name) => renameDevice(id, name)}
          />
          <div class="device-facts muted">
            <span>
              Serial <b>{id}</b>
            </span>
            <span>{record.model}</span>
            {typeof firmware === "string" && <span>Firmware {firmware}</span>}
            {/* A virtual device replays files: it has no timing resolution to speak of. */}
            {!d?.isVirtual && typeof record.cnConfiguration?.resolution === "string" && (
              <span>Resolution {record.cnConfiguration.resolution}</span>
            )}
            {d?.isVirtual && <span class="badge">virtual</span>}
          </div>
          {d?.isVirtual && <SampleLine deviceId={id} />}
        </div>
        <CommitInput
          class="comments-input"
          multiline
          label="Device comments"
          placeholder="Comments"
          value={d?.comments ?? ""}
          onCommit={(c) => setDeviceComments(id, c)}
        />
        <StatusLine id={id} />
        <DeviceSharing id={id} />
      </header>
      <div class="tabs" role="tablist" aria-label="Device views">
        {tabs.map(([key, label], i) => (
          <button
            role="tab"
            id={`tab-${key}`}
            aria-selected={tab === key}
            aria-controls={`panel-${key}`}
            class={tab === key ? "active" : ""}
            onClick={() => showTab(key)}
            title={`${label} (${i + 1})`}
          >
            {label}
          </button>
        ))}
      </div>
      <section id={`panel-${tab}`} role="tabpanel" aria-labelledby={`tab-${tab}`} class="tab-panel">
        {!d && <p class="muted">Reading the device…</p>}
        {d && tab === "measurements" && <MeasurementsPanel device={d} />}
        {d && tab === "channels" && <ChannelTable device={d} />}
        {d && tab === "services" && <ServicesPanel device={d} />}
      </section>
    </main>
  );
}

function StatusLine({ id }: { id: string }) {
  const status = useStore(deviceStatus)[id];
  const isOnline = useStore(online);
  // The stream sends the readings of the device this page shows; read once
  // on showing it, and again and again only while the stream is down.
  const streamed = useStore(streamOpen);
  useEffect(() => {
    viewDevice(id);
    void refreshStatus(id).catch(() => undefined);
    return () => viewDevice(null);
  }, [id]);
  usePoll(() => refreshStatus(id), STATUS_PERIOD_MS, [id], { enabled: !streamed });
  const clock = status?.softwareClock;
  return (
    <div class="status-line" role="status" aria-live="polite" aria-label="Device status">
      <span title="Overflows reported by the device">
        Overflows <b id="overflows">{status ? status.overflows : "–"}</b>
      </span>
      {clock && clock.clock_channel?.value !== null && clock.clock_channel?.value !== undefined && (
        <span class={clock.is_locked ? "ok" : "warn"}>
          Software clock {clock.enabled ? (clock.is_locked ? "locked" : "not locked") : "off"}
          {clock.enabled && ` · errors ${clock.error_counter ?? 0}`}
        </span>
      )}
      {status?.lastError ? (
        <span class={`last-error ${status.lastError.level >= 40 ? "error" : "warn"}`}>
          <span class="sr-only">Newest back-end warning:</span>
          {status.lastError.level >= 40 ? "Error" : "Warning"}: {status.lastError.message}
          <button class="small" onClick={() => clearDeviceErrors(id)} aria-label="Clear the back-end warnings">
            Clear
          </button>
        </span>
      ) : (
        <span class="muted">No back-end warnings</span>
      )}
      {!isOnline && <span class="warn">status paused: server unreachable</span>}
    </div>
  );
}
