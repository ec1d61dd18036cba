import { describe, expect, it } from "vitest";
import { ToastHolder, toastDuration, type Timers, type Toast } from "../../src/shell/toast";

class FakeTimers implements Timers {
  time = 0;
  private queue: { at: number; run: () => void; id: number }[] = [];
  private nextId = 1;
  now() {
    return this.time;
  }
  setTimeout(run: () => void, ms: number) {
    const id = this.nextId++;
    this.queue.push({ at: this.time + ms, run, id });
    return id;
  }
  clearTimeout(handle: unknown) {
    this.queue = this.queue.filter((entry) => entry.id !== handle);
  }
  advance(ms: number) {
    this.time += ms;
    for (const entry of this.queue.filter((e) => e.at <= this.time)) {
      this.queue = this.queue.filter((e) => e !== entry);
      entry.run();
    }
  }
}

describe("toasts", () => {
  it.each([
    ["x".repeat(100), 6000],
    ["x".repeat(10), 2400],
    ["x".repeat(40), 2400],
    ["x".repeat(41), 2460],
    ["日本語".repeat(20), 3600],
  ])("a notice of %#th length stays %i ms", (text, ms) => {
    expect(toastDuration(text)).toBe(ms);
  });

  it("replaces the current notice and cancels its timer", () => {
    const timers = new FakeTimers();
    const seen: (Toast | null)[] = [];
    const holder = new ToastHolder((toast) => seen.push(toast), timers);
    holder.show("first");
    timers.advance(2000);
    holder.show("second");
    expect(holder.toast?.text).toBe("second");
    expect(holder.toast?.id).toBe(2000);
    timers.advance(2399);
    expect(holder.toast?.text).toBe("second");
    timers.advance(1);
    expect(holder.toast).toBeNull();
    expect(seen.map((toast) => toast?.text ?? null)).toEqual(["first", "second", null]);
  });
});
