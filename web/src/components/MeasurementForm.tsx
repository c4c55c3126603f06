// The form for one measurement class, generated from the catalogue: used to
// add a measurement and to change the constructor settings of one.
import { useEffect, useRef, useState } from "preact/hooks";
import { binnedRange, CLASSES, type ChannelContext, type ClassSpec, defaultValue, type ParamSpec } from "../catalogue";
import { bestTimeUnit, type TimeUnit } from "../units";
import { numberProblem, TimeInput } from "./fields";

export interface FormResult {
  spec: ClassSpec;
  values: Record<string, unknown>;
  units: Record<string, TimeUnit>;
  name: string;
}

interface Props {
  ctx: ChannelContext;
  /** Fixed class (editing); when absent the user picks one. */
  spec?: ClassSpec;
  initialValues?: Record<string, unknown>;
  initialUnits?: Record<string, TimeUnit>;
  submitLabel: string;
  busy?: boolean;
  onSubmit: (result: FormResult) => void;
  onCancel: () => void;
}

function defaults(spec: ClassSpec, ctx: ChannelContext): Record<string, unknown> {
  return Object.fromEntries(spec.params.map((p) => [p.name, defaultValue(p, ctx)]));
}

function problemOf(p: ParamSpec, value: unknown, ctx: ChannelContext): string {
  switch (p.kind) {
    case "channels":
      return Array.isArray(value) && value.length > 0 ? "" : "Pick at least one channel";
    case "channel":
      return !p.optional && value === ctx.unused ? "Pick a channel" : "";
    case "time":
      return typeof value === "number" && Number.isFinite(value) && value >= (p.min ?? 0)
        ? ""
        : `At least ${p.min ?? 0} ps`;
    case "count":
      return numberProblem(String(value), Number(value), { min: p.min, max: p.max, integer: true });
    case "exponent":
      return numberProblem(String(value), Number(value), { min: p.min, max: p.max });
  }
}

export function MeasurementForm(props: Props) {
  const [spec, setSpec] = useState<ClassSpec>(props.spec ?? CLASSES[0]);
  const [values, setValues] = useState<Record<string, unknown>>(props.initialValues ?? defaults(spec, props.ctx));
  const [units, setUnits] = useState<Record<string, TimeUnit>>(props.initialUnits ?? {});
  const [name, setName] = useState("");
  // A time field's refused text (the value it stands for is kept until a valid one is typed).
  const [timeProblems, setTimeProblems] = useState<Record<string, string>>({});
  const formRef = useRef<HTMLFormElement>(null);
  // Focus goes into the form that opened: the chosen class, or the first field.
  useEffect(() => {
    const first = formRef.current?.querySelector<HTMLElement>(
      ".class-choice.chosen input, .form-grid input, .form-grid select",
    );
    first?.focus();
  }, []);
  const problems = Object.fromEntries(spec.params.map((p) => [p.name, problemOf(p, values[p.name], props.ctx)]));
  const valid = Object.values(problems).every((p) => !p) && Object.values(timeProblems).every((p) => !p);
  const range = binnedRange(values);
  const setValue = (param: string, value: unknown) => setValues({ ...values, [param]: value });
  const cross = spec.params.some((p) => p.name === "exp_stop") && Number(values.exp_stop) <= Number(values.exp_start);

  return (
    <form
      ref={formRef}
      class="measurement-form"
      aria-label={props.spec ? `${spec.label} settings` : "Add measurement"}
      onSubmit={(e) => {
        e.preventDefault();
        if (valid && !cross) props.onSubmit({ spec, values, units, name });
      }}
      onKeyDown={(e) => e.key === "Escape" && props.onCancel()}
    >
      {!props.spec && (
        <div class="class-picker" role="radiogroup" aria-label="Measurement class">
          {CLASSES.map((c) => (
            <label class={`class-choice ${c === spec ? "chosen" : ""}`} title={c.summary}>
              <input
                type="radio"
                name="measurement-class"
                value={c.pyClassName}
                checked={c === spec}
                onChange={() => {
                  setSpec(c);
                  setValues(defaults(c, props.ctx));
                  setUnits({});
                  setTimeProblems({});
                }}
              />
              {c.label}
            </label>
          ))}
        </div>
      )}
      <p class="muted class-summary">{spec.summary}</p>
      <div class="form-grid">
        {!props.spec && (
          <label>
            Name
            <input
              aria-label="Measurement name"
              value={name}
              placeholder={`${spec.label} (default name)`}
              onInput={(e) => setName(e.currentTarget.value)}
            />
          </label>
        )}
        {spec.params.map((p) => (
          <ParamField
            key={`${spec.pyClassName}.${p.name}`}
            param={p}
            value={values[p.name]}
            unit={units[p.name] ?? p.unit ?? bestTimeUnit(Number(values[p.name]) || 1)}
            ctx={props.ctx}
            problem={problems[p.name]}
            onTimeProblem={(why) => setTimeProblems((all) => ({ ...all, [p.name]: why }))}
            onChange={(v, unit) => {
              setValue(p.name, v);
              if (unit) setUnits({ ...units, [p.name]: unit });
            }}
          />
        ))}
      </div>
      {range && (
        <p class="muted form-range" aria-label="Range of the bins">
          Range: {range}
        </p>
      )}
      {cross && <p class="field-problem">The range must end above its start.</p>}
      <div class="actions">
        <button class="primary" type="submit" disabled={!valid || cross || props.busy}>
          {props.busy ? "Working…" : props.submitLabel}
        </button>
        <button type="button" onClick={props.onCancel}>
          Cancel
        </button>
      </div>
    </form>
  );
}

function channelName(c: number, ctx: ChannelContext): string {
  const edge = ctx.falling.includes(c) ? `${c} ↘` : `${c} ↗`;
  const name = ctx.names?.[c] ?? ctx.names?.[Math.abs(c)];
  return name ? `${edge} ${name}` : edge;
}

function ParamField(props: {
  param: ParamSpec;
  value: unknown;
  unit: TimeUnit;
  ctx: ChannelContext;
  problem: string;
  onTimeProblem: (why: string) => void;
  onChange: (value: unknown, unit?: TimeUnit) => void;
}) {
  const { param: p, ctx } = props;
  const all = [...ctx.rising, ...ctx.falling];
  const label = (
    <span class="field-label">
      {p.label}
      {p.help && <span class="muted"> ({p.help})</span>}
    </span>
  );
  let input;
  switch (p.kind) {
    case "channels": {
      const chosen = Array.isArray(props.value) ? (props.value as number[]) : [];
      input = (
        <span class="channel-chips" role="group" aria-label={p.label}>
          {all.map((c) => (
            <label class={`chip ${chosen.includes(c) ? "on" : ""}`}>
              <input
                type="checkbox"
                aria-label={`${p.label}: channel ${c}`}
                checked={chosen.includes(c)}
                onChange={(e) =>
                  props.onChange(e.currentTarget.checked ? [...chosen, c] : chosen.filter((x) => x !== c))
                }
              />
              {channelName(c, ctx)}
            </label>
          ))}
        </span>
      );
      return (
        <fieldset class="field wide">
          <legend>{label}</legend>
          {input}
          {props.problem && <span class="field-problem">{props.problem}</span>}
        </fieldset>
      );
    }
    case "channel":
      input = (
        <select
          aria-label={p.label}
          name={p.name}
          value={String(props.value)}
          onChange={(e) => props.onChange(Number(e.currentTarget.value))}
        >
          {p.optional && <option value={String(ctx.unused)}>unused</option>}
          {all.map((c) => (
            <option value={String(c)}>{channelName(c, ctx)}</option>
          ))}
        </select>
      );
      break;
    case "time":
      // The time field shows its own refusal under it.
      return (
        <label class="field">
          {label}
          <TimeInput
            label={p.label}
            ps={Number(props.value)}
            unit={props.unit}
            minPs={p.min}
            onProblem={props.onTimeProblem}
            onChange={(ps, unit) => props.onChange(ps, unit)}
          />
        </label>
      );
    default:
      input = (
        <input
          type="number"
          name={p.name}
          aria-label={p.label}
          class={props.problem ? "invalid" : ""}
          step={p.kind === "count" ? 1 : "any"}
          min={p.min}
          max={p.max}
          value={String(props.value)}
          onInput={(e) => props.onChange(e.currentTarget.value === "" ? NaN : Number(e.currentTarget.value))}
        />
      );
  }
  return (
    <label class="field">
      {label}
      {input}
      {props.problem && <span class="field-problem">{props.problem}</span>}
    </label>
  );
}
