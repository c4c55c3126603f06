// Form inputs that keep the user's draft while they type and commit on Enter
// or when focus leaves; a value refreshed from the server never overwrites a
// draft being edited.
import type { JSX } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { fromPs, TIME_UNITS, type TimeUnit, toPs } from "../units";

interface CommitProps {
  value: string;
  /** Takes the draft; may answer (now or later) why it was refused, and the field then shows the value it had. */
  onCommit: (value: string) => unknown;
  label: string;
  id?: string;
  multiline?: boolean;
  placeholder?: string;
  class?: string;
  type?: string;
  min?: number;
  max?: number;
  step?: number | "any";
  disabled?: boolean;
  title?: string;
  /** Escape gave the draft up. */
  onCancel?: () => void;
}

export function CommitInput(props: CommitProps) {
  const [draft, setDraft] = useState(props.value);
  const editing = useRef(false);
  const latest = useRef(props.value);
  latest.current = props.value;
  useEffect(() => {
    if (!editing.current) setDraft(props.value);
  }, [props.value]);
  const cancelled = useRef(false);
  const commit = () => {
    editing.current = false;
    if (cancelled.current) cancelled.current = false;
    else if (draft !== props.value) {
      // Whatever became of it, the field ends showing the value the owner holds (a refused one is put back).
      void Promise.resolve(props.onCommit(draft)).finally(() => {
        if (!editing.current) setDraft(latest.current);
      });
    }
  };
  const onKeyDown = (e: KeyboardEvent) => {
    // Enter commits a line; a multi-line text keeps Enter for new lines and commits with Ctrl+Enter.
    if (e.key === "Enter" && (!props.multiline || e.ctrlKey || e.metaKey)) commit();
    if (e.key === "Escape") {
      e.stopPropagation();
      editing.current = false;
      cancelled.current = true;
      setDraft(props.value);
      props.onCancel?.();
      (e.currentTarget as HTMLElement).blur();
    }
  };
  const common = {
    id: props.id,
    class: props.class,
    "aria-label": props.label,
    title: props.title ?? props.label,
    placeholder: props.placeholder,
    value: draft,
    disabled: props.disabled,
    onFocus: () => (editing.current = true),
    onInput: (e: JSX.TargetedEvent<HTMLInputElement | HTMLTextAreaElement>) => {
      editing.current = true;
      setDraft(e.currentTarget.value);
    },
    onBlur: commit,
    onKeyDown,
  };
  if (props.multiline) return <textarea {...common} rows={2} />;
  return <input {...common} type={props.type ?? "text"} min={props.min} max={props.max} step={props.step} />;
}

interface NumberProps {
  value: number;
  /** Applies the value; may answer why the device refused it. */
  onCommit: (value: number) => unknown;
  label: string;
  min?: number;
  max?: number;
  step?: number | "any";
  integer?: boolean;
  disabled?: boolean;
  class?: string;
}

/**
 * A number input; a text that is not a number, or lies outside the limits, is
 * refused on the spot, and one the device refuses too: the reason shows under
 * the field, and the field shows the device's value again.
 */
export function NumberInput(props: NumberProps) {
  const [problem, setProblem] = useState("");
  return (
    <span class="number-input">
      <CommitInput
        class={`${props.class ?? ""} ${problem ? "invalid" : ""}`}
        label={props.label}
        type="number"
        min={props.min}
        max={props.max}
        step={props.step ?? "any"}
        disabled={props.disabled}
        value={Number.isFinite(props.value) ? String(props.value) : ""}
        title={problem || props.label}
        onCancel={() => setProblem("")}
        onCommit={async (text) => {
          const n = Number(text);
          const why = numberProblem(text, n, props);
          setProblem(why);
          if (why) return why;
          const refused = await props.onCommit(props.integer ? Math.trunc(n) : n);
          if (typeof refused === "string" && refused) setProblem(refused);
          return refused;
        }}
      />
      {problem && (
        <span class="field-problem" role="alert">
          {problem}
        </span>
      )}
    </span>
  );
}

export function numberProblem(
  text: string,
  n: number,
  limits: { min?: number; max?: number; integer?: boolean },
): string {
  if (text.trim() === "" || !Number.isFinite(n)) return "Enter a number";
  if (limits.integer && !Number.isInteger(n)) return "Enter a whole number";
  if (limits.min !== undefined && n < limits.min) return `At least ${limits.min}`;
  if (limits.max !== undefined && n > limits.max) return `At most ${limits.max}`;
  return "";
}

interface TimeProps {
  ps: number;
  unit: TimeUnit;
  onChange: (ps: number, unit: TimeUnit) => void;
  label: string;
  minPs?: number;
  /** Why the text typed is refused ("" once it is a valid time): a form keeps its submit disabled meanwhile. */
  onProblem?: (why: string) => void;
}

/** A time value in picoseconds, entered in a unit of the user's choice. */
export function TimeInput(props: TimeProps) {
  const [text, setText] = useState(String(fromPs(props.ps, props.unit)));
  const [problem, setProblem] = useState("");
  useEffect(() => setText(trimFloat(fromPs(props.ps, props.unit))), [props.ps, props.unit]);
  const commit = (raw: string, unit: TimeUnit) => {
    const n = Number(raw);
    const ps = Math.round(toPs(n, unit));
    const why =
      raw.trim() === "" || !Number.isFinite(n)
        ? "Enter a number"
        : props.minPs !== undefined && ps < props.minPs
          ? `At least ${props.minPs} ps`
          : "";
    setProblem(why);
    props.onProblem?.(why);
    if (!why) props.onChange(ps, unit);
  };
  return (
    <span class="time-input">
      <input
        type="number"
        step="any"
        class={problem ? "invalid" : ""}
        aria-label={props.label}
        title={problem || props.label}
        value={text}
        onInput={(e) => {
          setText(e.currentTarget.value);
          commit(e.currentTarget.value, props.unit);
        }}
      />
      <select
        aria-label={`${props.label} unit`}
        value={props.unit}
        onChange={(e) => {
          const unit = e.currentTarget.value as TimeUnit;
          // The field shows the value it stands for in the new unit: a refused draft is given up.
          setText(trimFloat(fromPs(props.ps, unit)));
          setProblem("");
          props.onProblem?.("");
          props.onChange(props.ps, unit);
        }}
      >
        {TIME_UNITS.map((u) => (
          <option value={u}>{u}</option>
        ))}
      </select>
      {problem && <span class="field-problem">{problem}</span>}
    </span>
  );
}

function trimFloat(v: number): string {
  return String(Number(v.toPrecision(12)));
}

export function Toggle(props: {
  checked: boolean;
  label: string;
  onChange: (v: boolean) => void;
  disabled?: boolean;
  text?: string;
}) {
  return (
    <label class="toggle" title={props.label}>
      <input
        type="checkbox"
        role="switch"
        aria-label={props.label}
        checked={props.checked}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.currentTarget.checked)}
      />
      {props.text !== undefined && <span>{props.text}</span>}
    </label>
  );
}
