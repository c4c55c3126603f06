// The measurements of the selected device: the replay panel of a virtual
// device, the add-measurement form and one card per measurement.
import { useLayoutEffect, useState } from "preact/hooks";
import { createMeasurement } from "../actions";
import type { ChannelContext } from "../catalogue";
import { channelNamesOf, type DeviceDetails, measurements } from "../model";
import { useStore } from "../store";
import { MeasurementCard } from "./MeasurementCard";
import { MeasurementForm } from "./MeasurementForm";
import { ReplayPanel } from "./ReplayPanel";

/** Opened by the "n" shortcut from anywhere on the page. */
export const addMeasurementRequests = new Set<() => void>();

export function MeasurementsPanel({ device }: { device: DeviceDetails }) {
  const all = useStore(measurements);
  const mine = all.filter((m) => m.deviceId === device.id);
  const [adding, setAdding] = useState(false);
  const [busy, setBusy] = useState(false);
  const ctx: ChannelContext = {
    rising: device.rising,
    falling: device.falling,
    unused: device.unused,
    names: channelNamesOf(device),
  };
  // Registered as the panel renders, not after the next frame: the shortcut's
  // request follows the change of tab within one task.
  useLayoutEffect(() => {
    const open = () => setAdding(true);
    addMeasurementRequests.add(open);
    return () => addMeasurementRequests.delete(open);
  }, []);

  return (
    <div class="measurements">
      {device.isVirtual && <ReplayPanel device={device} />}
      <div class="panel-tools">
        <button
          id="add-measurement"
          class="primary"
          onClick={() => setAdding(!adding)}
          aria-expanded={adding}
          title="Add a measurement (n)"
        >
          Add measurement
        </button>
        <span class="muted">
          {mine.length} measurement{mine.length === 1 ? "" : "s"}
        </span>
      </div>
      {adding && (
        <section class="panel add-panel" aria-label="New measurement">
          <MeasurementForm
            ctx={ctx}
            submitLabel="Create measurement"
            busy={busy}
            onCancel={() => setAdding(false)}
            onSubmit={async (r) => {
              setBusy(true);
              const id = await createMeasurement(device.id, r.spec, r.values, r.units, ctx, r.name);
              setBusy(false);
              if (id === null) return;
              setAdding(false);
              // Focus goes to the new card (drawn with the next render).
              requestAnimationFrame(() =>
                document.querySelector<HTMLElement>(`.card[data-measurement="${CSS.escape(id)}"]`)?.focus(),
              );
            }}
          />
        </section>
      )}
      {mine.length === 0 && !adding && (
        <p class="muted empty-note">No measurements on this device yet. Press “Add measurement” or n.</p>
      )}
      <div class="cards">
        {mine.map((m) => (
          <MeasurementCard key={m.id} m={m} device={device} />
        ))}
      </div>
    </div>
  );
}
