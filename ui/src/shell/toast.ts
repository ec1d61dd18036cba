// Short notices: one at a time, each shown for max(2.4 s, 60 ms per character).

export interface Toast {
  id: number;
  text: string;
}

export function toastDuration(text: string): number {
  return Math.max(2400, 60 * [...text].length);
}

export interface Timers {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const browserTimers: Timers = {
  now: () => Date.now(),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** Holds the current notice; a new one replaces it and cancels its timer. */
export class ToastHolder {
  private current: Toast | null = null;
  private timer: unknown = null;

  constructor(
    private readonly onChange: (toast: Toast | null) => void,
    private readonly timers: Timers = browserTimers,
  ) {}

  get toast(): Toast | null {
    return this.current;
  }

  show(text: string): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    const toast = { id: this.timers.now(), text };
    this.current = toast;
    this.onChange(toast);
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      if (this.current === toast) {
        this.current = null;
        this.onChange(null);
      }
    }, toastDuration(text));
  }

  dispose(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}
