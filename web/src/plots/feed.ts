// Polls one measurement's data: at most one request in flight, no faster
// than the chosen period, paused while the card is off screen, the tab is
// hidden or the server does not answer. Large arrays come in binary form.
import { numericFromJson, type NumericArray } from "../binary";
import { callData, type Json, online, RpcError, rpcPath, ServerUnreachable } from "../rpc";

export type RawData = { numeric: NumericArray | null; json: Json };

export interface FeedEvents {
  data: (raw: RawData) => void;
  /** A failed read: the server's message, or null once reads succeed again. */
  problem: (message: string | null) => void;
  /** The server no longer knows the measurement. */
  gone: () => void;
}

export const DEFAULT_PERIOD_MS = 50;
const RETRY_MS = 2000;

export class MeasurementFeed {
  periodMs = DEFAULT_PERIOD_MS;
  private visible = true;
  private running = false;
  private inFlight = false;
  private timer = 0;
  private lastStart = 0;
  private failing = false;
  private readonly wake = () => this.schedule(0);

  constructor(
    private readonly deviceId: string,
    private readonly measurementId: string,
    private readonly events: FeedEvents,
  ) {}

  start() {
    if (this.running) return;
    this.running = true;
    document.addEventListener("visibilitychange", this.wake);
    this.unsubscribeOnline = online.subscribe((up) => up && this.wake());
    this.schedule(0);
  }

  stop() {
    this.running = false;
    clearTimeout(this.timer);
    document.removeEventListener("visibilitychange", this.wake);
    this.unsubscribeOnline?.();
  }

  setVisible(visible: boolean) {
    this.visible = visible;
    if (visible) this.schedule(0);
  }

  /** Reads once now (after a change of settings), whatever the period. */
  refresh() {
    this.schedule(0);
  }

  private unsubscribeOnline?: () => void;

  private canPoll(): boolean {
    return this.running && this.visible && !document.hidden && online.get();
  }

  private schedule(delay: number) {
    clearTimeout(this.timer);
    if (!this.running) return;
    this.timer = window.setTimeout(() => this.poll(), delay);
  }

  private async poll() {
    if (this.inFlight || !this.canPoll()) return;
    this.inFlight = true;
    this.lastStart = performance.now();
    let next = this.periodMs;
    try {
      const reply = await callData(rpcPath(this.deviceId, this.measurementId), "getData", { poll: true });
      if (reply.kind === "json" && reply.value === null) {
        this.running = false;
        this.events.gone();
        return;
      }
      const raw: RawData =
        reply.kind === "binary" ? { numeric: reply.value, json: null } : { numeric: numericFromJson(reply.value), json: reply.value };
      if (this.failing) this.events.problem(null);
      this.failing = false;
      this.events.data(raw);
    } catch (err) {
      if (!(err instanceof ServerUnreachable)) {
        this.failing = true;
        this.events.problem(`Reading the data failed: ${err instanceof RpcError ? err.detail : String(err)} (trying again every ${RETRY_MS / 1000} s)`);
      }
      next = RETRY_MS;
    } finally {
      this.inFlight = false;
    }
    const elapsed = performance.now() - this.lastStart;
    this.schedule(Math.max(0, next - elapsed));
  }
}
