// The keyboard shortcuts, behind "?".
import { useEffect, useRef } from "preact/hooks";
import { modKeyLabel } from "../env";

const GLOBAL: [string, string][] = [
  ["?", "Show or hide this list"],
  ["r", "Scan for devices"],
  ["d", "Focus the device list"],
  ["n", "Add a measurement"],
  ["1 / 2 / 3", "Measurements / Channels / Filter, clock & server"],
  ["j / k", "Next / previous measurement"],
  ["`", "RPC console"],
  [`${modKeyLabel}+S`, "Save the arrangement as a file"],
  [`${modKeyLabel}+O`, "Load an arrangement from a file"],
  ["Esc", "Close a form or this list; undo a field being edited"],
];

const CARD: [string, string][] = [
  ["Space", "Start or stop"],
  ["c", "Clear"],
  ["t", "Run for a duration"],
  ["l", "Logarithmic Y axis"],
  ["e", "Constructor settings"],
  ["x", "Export CSV"],
  ["f", "Enlarge the card (full width, taller plot) or back"],
  ["Delete", "Remove"],
];

export function ShortcutList({ onClose, loadHint }: { onClose: () => void; loadHint: string }) {
  const closeRef = useRef<HTMLButtonElement>(null);
  useEffect(() => closeRef.current?.focus(), []);
  const table = (rows: [string, string][]) => (
    <table class="shortcuts">
      <tbody>
        {rows.map(([key, what]) => (
          <tr>
            <td>
              <kbd>{key}</kbd>
            </td>
            <td>{what}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
  return (
    <div class="dialog-backdrop" onClick={onClose}>
      <div
        class="dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="shortcuts-title"
        onClick={(e) => e.stopPropagation()}
      >
        <header>
          <h2 id="shortcuts-title">Keyboard shortcuts</h2>
          <button ref={closeRef} class="small" onClick={onClose} aria-label="Close">
            ✕
          </button>
        </header>
        <h3>Anywhere</h3>
        {table(GLOBAL)}
        <h3>On a focused measurement</h3>
        {table(CARD)}
        <p class="muted">Tab moves through every control. Saved files usually land in {loadHint}.</p>
      </div>
    </div>
  );
}
