// What loading a document would change, asked of the server before anything
// is applied: the devices opened, freed or made anew, the settings before and
// after, the measurements added, removed or re-created (their counts lost).
// The document is applied only on confirmation.
import { describeSetting } from "../change_text";
import type { LoadDiff } from "../events";

const DEVICE_ACTIONS = {
  opened: "opened",
  freed: "freed",
  recreated: "made anew",
  changed: "changed in place",
} as const;
const MEASUREMENT_ACTIONS = { added: "added", removed: "removed", recreated: "re-created" } as const;

export function LoadDiffDialog({
  name,
  diff,
  onConfirm,
  onCancel,
}: {
  name: string;
  diff: LoadDiff;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const nothing = diff.devices.length === 0 && diff.settings.length === 0 && diff.measurements.length === 0;
  return (
    <div class="dialog-backdrop">
      <div class="dialog load-diff" id="load-diff" role="dialog" aria-modal="true" aria-label={`Loading ${name}`}>
        <h2>Load {name}?</h2>
        {diff.refused && <p class="error">The server would refuse it: {diff.refused}</p>}
        {nothing && !diff.refused && <p class="muted">The document changes nothing.</p>}
        {diff.devices.length > 0 && (
          <>
            <h3>Devices</h3>
            <ul id="diff-devices">
              {diff.devices.map((d) => (
                <li>
                  {d.id}: {DEVICE_ACTIONS[d.action] ?? d.action}
                </li>
              ))}
            </ul>
          </>
        )}
        {diff.settings.length > 0 && (
          <>
            <h3>Settings</h3>
            <ul id="diff-settings">
              {diff.settings.map((s) => (
                <li>
                  {s.device}: {describeSetting(s)}
                </li>
              ))}
            </ul>
          </>
        )}
        {diff.measurements.length > 0 && (
          <>
            <h3>Measurements</h3>
            <ul id="diff-measurements">
              {diff.measurements.map((m) => (
                <li>
                  {m.device}: {m.name || m.class} ({m.class}) {MEASUREMENT_ACTIONS[m.action] ?? m.action}
                </li>
              ))}
            </ul>
          </>
        )}
        {diff.dataLost.length > 0 && (
          <p class="warn" id="diff-data-lost">
            The counted data of{" "}
            {diff.dataLost.length === 1 ? "one measurement" : `${diff.dataLost.length} measurements`} will be lost; Undo
            load brings back the arrangement, not the counts.
          </p>
        )}
        <div class="dialog-actions">
          <button class="primary" id="confirm-load" onClick={onConfirm} disabled={Boolean(diff.refused)}>
            Load
          </button>
          <button id="cancel-load" onClick={onCancel}>
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}
