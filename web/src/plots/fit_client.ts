// The feeds' worker's side of the fit worker: one request at a time per
// caller, answered in order. A fit can take a good part of a second on a
// large range; in a worker of its own it holds up no plot.
import type { FitInput, FitModel, FitResult } from "./fit_models";

export interface FitRequest extends FitInput {
  model: FitModel;
}

export interface FitReply {
  id: number;
  result: FitResult | string;
}

let worker: Worker | null = null;
let nextId = 1;
const waiting = new Map<number, (result: FitResult | string) => void>();

function fitWorker(): Worker {
  if (worker) return worker;
  worker = new Worker(new URL("./fit_worker.ts", import.meta.url), { type: "module" });
  worker.onmessage = ({ data }: MessageEvent<FitReply>) => {
    waiting.get(data.id)?.(data.result);
    waiting.delete(data.id);
  };
  worker.onerror = (event) => {
    // A failed worker fails every waiting fit, plainly.
    for (const done of waiting.values()) done(`The fit failed: ${event.message}`);
    waiting.clear();
  };
  return worker;
}

export function fitInWorker(request: FitRequest): Promise<FitResult | string> {
  const id = nextId++;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    fitWorker().postMessage({ id, request });
  });
}
