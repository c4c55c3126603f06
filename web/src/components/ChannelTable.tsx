// Per-channel settings. A falling edge shares the test signal and trigger
// level of its input, so its row offers only what applies to it. Every
// value shown is what the device reports after the change.
import { setChannelValue } from "../actions";
import type { ChannelRecord, DeviceDetails } from "../model";
import { CommitInput, NumberInput, Toggle } from "./fields";

export function ChannelTable({ device }: { device: DeviceDetails }) {
  const falling = new Set(device.falling);
  const [lo, hi] = device.triggerRange;
  const set = (ch: ChannelRecord, key: keyof ChannelRecord, value: unknown) =>
    setChannelValue(device.id, ch.channelNumber, key, value);
  return (
    <div class="table-wrap">
      <table class="channel-table" aria-label="Channel settings">
        <thead>
          <tr>
            <th scope="col">Channel</th>
            <th scope="col">Name</th>
            <th scope="col">Test signal</th>
            <th scope="col">
              Trigger level (V)
              <span class="muted th-note">
                {lo} … {hi}
              </span>
            </th>
            <th scope="col">Dead time (ps)</th>
            <th scope="col">Input delay (ps)</th>
            <th scope="col">Event divider</th>
          </tr>
        </thead>
        <tbody>
          {device.channels.map((ch) => {
            const isFalling = falling.has(ch.channelNumber);
            const label = `channel ${ch.channelNumber}`;
            return (
              <tr key={ch.channelNumber} class={isFalling ? "falling" : "rising"} data-channel={ch.channelNumber}>
                <th scope="row">
                  <span class="edge" aria-hidden="true">
                    {isFalling ? "↘" : "↗"}
                  </span>
                  {ch.channelNumber}
                  <span class="sr-only">{isFalling ? " falling edge" : " rising edge"}</span>
                </th>
                <td>
                  <CommitInput
                    class="name-input"
                    label={`Name of ${label}`}
                    value={ch.name ?? ""}
                    onCommit={(v) => set(ch, "name", v)}
                  />
                </td>
                <td>
                  {isFalling ? (
                    <SharedWithRisingEdge />
                  ) : (
                    <Toggle
                      label={`Test signal of ${label}`}
                      checked={Boolean(ch.testSignal)}
                      onChange={(v) => set(ch, "testSignal", v)}
                    />
                  )}
                </td>
                <td>
                  {isFalling ? (
                    <SharedWithRisingEdge />
                  ) : (
                    <NumberInput
                      class="trigger-input"
                      label={`Trigger level of ${label}`}
                      value={ch.triggerLevel}
                      min={lo}
                      max={hi}
                      step={0.001}
                      onCommit={(v) => set(ch, "triggerLevel", v)}
                    />
                  )}
                </td>
                <td>
                  <NumberInput
                    label={`Dead time of ${label}`}
                    value={ch.deadtime}
                    min={0}
                    integer
                    step={1}
                    onCommit={(v) => set(ch, "deadtime", v)}
                  />
                </td>
                <td>
                  <NumberInput
                    label={`Input delay of ${label}`}
                    value={ch.inputDelay}
                    integer
                    step={1}
                    onCommit={(v) => set(ch, "inputDelay", v)}
                  />
                </td>
                <td>
                  <NumberInput
                    label={`Event divider of ${label}`}
                    value={ch.eventDivider}
                    min={1}
                    integer
                    step={1}
                    onCommit={(v) => set(ch, "eventDivider", v)}
                  />
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

// A falling edge's cell for a setting that belongs to its input's rising edge.
function SharedWithRisingEdge() {
  return (
    <span class="muted" title="Set on the rising edge of this input">
      shared
    </span>
  );
}
