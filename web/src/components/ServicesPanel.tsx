// Device-wide services: the conditional filter, the software clock with its
// live lock state, and the device's network server.
import { useEffect, useState } from "preact/hooks";
import { applyNetworkServer, applySoftwareClock, setConditionalFilter } from "../actions";
import { type DeviceDetails, deviceStatus, type NetworkServerRecord, type SoftwareClockRecord } from "../model";
import { useStore } from "../store";
import { formatHz } from "../units";
import { numberProblem } from "./fields";

export function ServicesPanel({ device }: { device: DeviceDetails }) {
  return (
    <div class="services">
      <ConditionalFilter device={device} />
      <SoftwareClock device={device} />
      {!device.isVirtual && device.network && <NetworkServer device={device} record={device.network} />}
    </div>
  );
}

function ChannelChecks(props: {
  channels: number[];
  chosen: number[];
  label: string;
  onChange: (c: number[]) => void;
}) {
  return (
    <fieldset class="channel-checks">
      <legend>{props.label}</legend>
      {props.channels.map((c) => (
        <label class="check">
          <input
            type="checkbox"
            aria-label={`${props.label}: channel ${c}`}
            checked={props.chosen.includes(c)}
            onChange={(e) =>
              props.onChange(
                e.currentTarget.checked
                  ? [...props.chosen, c].sort((a, b) => a - b)
                  : props.chosen.filter((x) => x !== c),
              )
            }
          />
          {c}
        </label>
      ))}
    </fieldset>
  );
}

function ConditionalFilter({ device }: { device: DeviceDetails }) {
  const [trigger, setTrigger] = useState(device.conditionalFilter.trigger);
  const [filtered, setFiltered] = useState(device.conditionalFilter.filtered);
  useEffect(() => {
    setTrigger(device.conditionalFilter.trigger);
    setFiltered(device.conditionalFilter.filtered);
  }, [device.conditionalFilter.trigger.join(), device.conditionalFilter.filtered.join()]);
  const all = [...device.rising, ...device.falling];
  const active = device.conditionalFilter.trigger.length > 0 || device.conditionalFilter.filtered.length > 0;
  return (
    <section class="panel" aria-label="Conditional filter">
      <h3>
        Conditional filter <span class={`badge ${active ? "ok" : ""}`}>{active ? "on" : "off"}</span>
      </h3>
      <p class="muted">Events on the filtered channels pass only after an event on a trigger channel.</p>
      <ChannelChecks channels={all} chosen={trigger} label="Trigger" onChange={setTrigger} />
      <ChannelChecks channels={all} chosen={filtered} label="Filtered" onChange={setFiltered} />
      <div class="actions">
        <button class="primary" onClick={() => setConditionalFilter(device.id, trigger, filtered)}>
          Apply filter
        </button>
        <button onClick={() => setConditionalFilter(device.id, [], [])}>Switch off</button>
      </div>
    </section>
  );
}

function SoftwareClock({ device }: { device: DeviceDetails }) {
  const stored = device.softwareClock;
  const live = useStore(deviceStatus)[device.id]?.softwareClock ?? stored;
  const [channel, setChannel] = useState<string>(String(stored?.clock_channel?.value ?? ""));
  const [frequency, setFrequency] = useState(String(stored?.input_frequency?.value ?? 10_000_000));
  const [periods, setPeriods] = useState(String(stored?.averaging_periods?.value ?? 1000));
  const [busy, setBusy] = useState(false);
  const freqProblem = numberProblem(frequency, Number(frequency), { min: 1e-3 });
  const periodsProblem = numberProblem(periods, Number(periods), { min: 1, integer: true });
  const apply = async (clockChannel: number | null) => {
    if (!stored) return;
    const record: SoftwareClockRecord = {
      ...stored,
      clock_channel: { value: clockChannel },
      input_frequency: { value: Number(frequency) },
      averaging_periods: { value: Number(periods) },
    };
    setBusy(true);
    await applySoftwareClock(device.id, record);
    setBusy(false);
  };
  return (
    <section class="panel" aria-label="Software clock">
      <h3>
        Software clock{" "}
        <span class={`badge ${live?.enabled ? (live.is_locked ? "ok" : "warn") : ""}`} id="clock-state">
          {live?.enabled ? (live.is_locked ? "locked" : "not locked") : "off"}
        </span>
      </h3>
      <div class="form-grid">
        <label>
          Clock channel
          <select value={channel} onChange={(e) => setChannel(e.currentTarget.value)}>
            <option value="">None</option>
            {device.rising.map((c) => (
              <option value={String(c)}>{c}</option>
            ))}
          </select>
        </label>
        <label>
          Input frequency (Hz)
          <input
            type="number"
            class={freqProblem ? "invalid" : ""}
            value={frequency}
            onInput={(e) => setFrequency(e.currentTarget.value)}
          />
          <span class="muted">{freqProblem || formatHz(Number(frequency))}</span>
        </label>
        <label>
          Averaging periods
          <input
            type="number"
            class={periodsProblem ? "invalid" : ""}
            value={periods}
            onInput={(e) => setPeriods(e.currentTarget.value)}
          />
          {periodsProblem && <span class="field-problem">{periodsProblem}</span>}
        </label>
      </div>
      {live?.enabled && (
        <dl class="facts">
          <dt>Period error</dt>
          <dd>{live.period_error ?? "–"}</dd>
          <dt>Phase error estimate</dt>
          <dd>{live.phase_error_estimation ?? "–"}</dd>
          <dt>Locking errors</dt>
          <dd>{live.error_counter ?? 0}</dd>
        </dl>
      )}
      <div class="actions">
        <button
          class="primary"
          disabled={busy || !!freqProblem || !!periodsProblem || !stored}
          onClick={() => apply(channel === "" ? null : Number(channel))}
        >
          {busy ? "Waiting for lock…" : "Apply clock"}
        </button>
        <button disabled={busy || !stored} onClick={() => (setChannel(""), apply(null))}>
          Disable
        </button>
      </div>
    </section>
  );
}

const ACCESS_MODES: [number, string][] = [
  [0, "Listen"],
  [1, "Synchronous listen"],
  [2, "Control"],
  [3, "Synchronous control"],
];

function NetworkServer({ device, record }: { device: DeviceDetails; record: NetworkServerRecord }) {
  const [port, setPort] = useState(String(record.port_number?.value ?? 41101));
  const [mode, setMode] = useState(String(record.connection_mode?.value ?? "2"));
  const [exposed, setExposed] = useState<number[]>(record.exposed_channels?.value ?? []);
  const portProblem = numberProblem(port, Number(port), { min: 1, max: 65535, integer: true });
  const send = (enabled: boolean) =>
    applyNetworkServer(device.id, {
      ...record,
      connection_mode: { value: Number(mode) },
      exposed_channels: { value: exposed },
      port_number: { value: Number(port) },
      enabled,
    });
  return (
    <section class="panel" aria-label="Network server">
      <h3>
        Network server{" "}
        <span class={`badge ${record.enabled ? "ok" : ""}`}>
          {record.enabled ? `on, port ${record.port_number?.value}` : "off"}
        </span>
      </h3>
      <div class="form-grid">
        <label>
          Port
          <input
            type="number"
            class={portProblem ? "invalid" : ""}
            value={port}
            onInput={(e) => setPort(e.currentTarget.value)}
          />
          {portProblem && <span class="field-problem">{portProblem}</span>}
        </label>
        <label>
          Access mode
          <select value={mode} onChange={(e) => setMode(e.currentTarget.value)}>
            {ACCESS_MODES.map(([code, name]) => (
              <option value={String(code)}>
                {name} ({code})
              </option>
            ))}
          </select>
        </label>
      </div>
      <ChannelChecks
        channels={[...device.rising, ...device.falling]}
        chosen={exposed}
        label="Exposed channels"
        onChange={setExposed}
      />
      <div class="actions">
        <button class="primary" disabled={!!portProblem} onClick={() => send(true)}>
          {record.enabled ? "Apply and restart" : "Start server"}
        </button>
        <button disabled={!record.enabled} onClick={() => send(false)}>
          Stop server
        </button>
      </div>
    </section>
  );
}
