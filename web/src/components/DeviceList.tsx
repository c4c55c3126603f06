// The sidebar: open devices (with synchronised partners), attached devices
// that can be opened with a resolution, and the virtual-device form.
import { useState } from "preact/hooks";
import { createVirtualDevice, freeDevice, openDevice, refreshScan, reportError, RESOLUTIONS } from "../actions";
import { type FreeDeviceRecord, type OpenDeviceRecord, scan, scanLoaded, selectedDeviceId } from "../model";
import { useStore } from "../store";
import { PresenceList } from "./Sharing";

export function DeviceList() {
  const records = useStore(scan);
  const loaded = useStore(scanLoaded);
  const selected = useStore(selectedDeviceId);
  const open = records.filter((r): r is OpenDeviceRecord => r.active === 1);
  const free = records.filter((r): r is FreeDeviceRecord => r.active === 0);
  const [scanning, setScanning] = useState(false);

  const rescan = async () => {
    setScanning(true);
    try {
      await refreshScan();
    } catch (err) {
      reportError("Scan failed", err);
    } finally {
      setScanning(false);
    }
  };

  return (
    <nav class="sidebar" aria-label="Devices">
      <div class="sidebar-head">
        <h2>Devices</h2>
        <button id="scan-button" class="small" onClick={rescan} disabled={scanning} title="Scan for devices (r)">
          {scanning ? "Scanning…" : "Scan"}
        </button>
      </div>
      <section aria-label="Open devices">
        <h3>Open</h3>
        {open.length === 0 && <p class="muted">{loaded ? "No device open." : "Scanning…"}</p>}
        <ul class="device-list" role="listbox" aria-label="Open devices">
          {open.map((d) => (
            <li
              key={d.id}
              role="option"
              aria-selected={selected === d.id}
              tabIndex={0}
              class={`device-item ${selected === d.id ? "selected" : ""}`}
              data-device={d.id}
              onClick={() => selectedDeviceId.set(d.id)}
              onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && selectedDeviceId.set(d.id)}
            >
              <div class="device-line">
                <span class="device-id">{d.id}</span>
                <span class="device-model">{d.model}</span>
              </div>
              <div class="device-sub muted">
                {d.measurements.length} measurement{d.measurements.length === 1 ? "" : "s"}
                {d.syncedDevices.length > 0 && (
                  <> · synced: {d.syncedDevices.map((s) => `${s.serial} (${s.model})`).join(", ")}</>
                )}
              </div>
              <button
                class="small danger free-button"
                aria-label={`Free device ${d.id}`}
                onClick={(e) => {
                  e.stopPropagation();
                  if (confirm(`Free ${d.id}? Its measurements are removed.`)) freeDevice(d.id);
                }}
              >
                Free
              </button>
            </li>
          ))}
        </ul>
      </section>
      <section aria-label="Attached devices">
        <h3>Attached</h3>
        {free.length === 0 && <p class="muted">{loaded ? "No other device attached." : ""}</p>}
        <ul class="device-list">
          {free.map((d) => (
            <FreeDevice key={d.id} record={d} />
          ))}
        </ul>
      </section>
      <VirtualDeviceForm />
      <PresenceList />
    </nav>
  );
}

function FreeDevice({ record }: { record: FreeDeviceRecord }) {
  const [resolution, setResolution] = useState<string>("Standard");
  const [busy, setBusy] = useState(false);
  return (
    <li class="device-item free" data-device={record.id}>
      <div class="device-line">
        <span class="device-id">{record.id}</span>
        <span class="device-model">{record.model}</span>
      </div>
      <div class="device-open">
        <label class="resolution-pick">
          <span class="muted">Resolution</span>
          <select
            aria-label={`Resolution for ${record.id}`}
            value={resolution}
            onChange={(e) => setResolution(e.currentTarget.value)}
          >
            {RESOLUTIONS.map((r) => (
              <option value={r}>{r}</option>
            ))}
          </select>
        </label>
        <button
          class="small primary"
          aria-label={`Open device ${record.id}`}
          disabled={busy}
          onClick={async () => {
            setBusy(true);
            await openDevice(record.id, resolution);
            setBusy(false);
          }}
        >
          {busy ? "Opening…" : "Open"}
        </button>
      </div>
    </li>
  );
}

const VIRTUAL_ID = /^[0-9A-Za-z]+$/;

function VirtualDeviceForm() {
  const [id, setId] = useState("virtual1");
  const valid = VIRTUAL_ID.test(id);
  return (
    <section class="virtual-form" aria-label="Virtual device">
      <h3>Virtual device</h3>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (valid) createVirtualDevice(id);
        }}
      >
        <input
          aria-label="Virtual device identifier"
          value={id}
          class={valid ? "" : "invalid"}
          onInput={(e) => setId(e.currentTarget.value)}
          title="Letters and digits only"
        />
        <button class="small" type="submit" disabled={!valid}>
          Create
        </button>
      </form>
      {!valid && <p class="field-problem">Letters and digits only.</p>}
    </section>
  );
}
