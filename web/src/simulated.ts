// The simulated library's measurements make their data up, and some of
// their controls do not act: a card on a simulated device says so rather
// than show a state that its data contradict.

/** The simulated library marks its devices' firmware. */
const SIMULATED_FIRMWARE = /-mock$/;

export function isSimulatedDevice(configuration: { [key: string]: unknown } | null | undefined): boolean {
  return SIMULATED_FIRMWARE.test(String(configuration?.["firmware version"] ?? ""));
}

/** Classes whose simulated data are made whether the measurement runs or not. */
const MADE_WHEN_STOPPED = new Set(["Counter", "Histogram", "Correlation", "Scope"]);
/** The one class whose simulated Clear starts its counting over. */
const CLEAR_ACTS = new Set(["Countrate"]);

export interface SimulatedControls {
  /** Stop pauses the data. */
  stopActs: boolean;
  /** What the card tells about its controls, as phrases. */
  notes: string[];
}

export function simulatedControls(pyClassName: string): SimulatedControls {
  const stopActs = !MADE_WHEN_STOPPED.has(pyClassName);
  const notes: string[] = [];
  if (!stopActs) notes.push("Stop does not pause them");
  if (!CLEAR_ACTS.has(pyClassName)) notes.push("Clear does not empty them");
  notes.push("Start for… does not time a run");
  return { stopActs, notes };
}
