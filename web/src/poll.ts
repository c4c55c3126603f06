// The page's one way of reading something again and again: a period, one
// read at a time, and nothing while the tab is hidden or the server does not
// answer (a probe for the server runs only then instead).
import { useCallback, useEffect, useRef } from "preact/hooks";
import { log } from "./log";
import { online } from "./rpc";

/** One read; it may answer the delay in ms until the next one. */
export type PollTick = () => Promise<number | void> | number | void;

export interface PollOptions {
  /** False: no reads at all (the view has nothing to read yet). */
  enabled?: boolean;
  /** Read at once when the poll starts, not only after the first period. */
  immediate?: boolean;
  /** Read at once when the tab shows again or the server's answering state turns the poll's way. */
  wake?: boolean;
  /** Read only while the server does not answer (the probe that finds it back). */
  whileOffline?: boolean;
}

export class Poll {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private busy = false;
  private stopped = false;

  constructor(
    private readonly tick: PollTick,
    private readonly periodMs: number,
    private readonly whileOffline = false,
  ) {}

  start(immediate: boolean) {
    if (immediate) void this.now();
    else this.schedule(this.periodMs);
  }

  stop() {
    this.stopped = true;
    clearTimeout(this.timer);
  }

  /** Reads now unless a read is under way, then waits a period again. */
  async now(): Promise<void> {
    if (this.busy || this.stopped) return;
    clearTimeout(this.timer);
    let next = this.periodMs;
    if (this.due()) {
      this.busy = true;
      try {
        const delay = await this.tick();
        if (typeof delay === "number") next = delay;
      } catch (err) {
        // The next period tries again; views show lasting trouble themselves
        // (the banner, the device's status line).
        log.debug("poll failed", err);
      } finally {
        this.busy = false;
      }
    }
    this.schedule(next);
  }

  due(): boolean {
    return !document.hidden && online.get() !== this.whileOffline;
  }

  private schedule(delay: number) {
    if (!this.stopped) this.timer = setTimeout(() => void this.now(), delay);
  }
}

/**
 * Runs tick every periodMs while the component is mounted (the latest tick
 * given, so it may read the component's current values); deps restart the
 * poll. Answers a function that reads at once (after a user's action).
 */
export function usePoll(
  tick: PollTick,
  periodMs: number,
  deps: readonly unknown[],
  options: PollOptions = {},
): () => void {
  const { enabled = true, immediate = true, wake = true, whileOffline = false } = options;
  const latest = useRef(tick);
  latest.current = tick;
  const poll = useRef<Poll | null>(null);
  useEffect(() => {
    if (!enabled) return;
    const p = new Poll(() => latest.current(), periodMs, whileOffline);
    poll.current = p;
    p.start(immediate);
    if (!wake) return () => p.stop();
    const onShown = () => p.due() && void p.now();
    document.addEventListener("visibilitychange", onShown);
    const unsubscribe = online.subscribe(onShown);
    return () => {
      p.stop();
      document.removeEventListener("visibilitychange", onShown);
      unsubscribe();
    };
  }, [enabled, periodMs, immediate, wake, whileOffline, ...deps]);
  return useCallback(() => void poll.current?.now(), []);
}
