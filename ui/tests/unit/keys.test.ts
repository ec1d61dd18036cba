import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { createElement } from "react";
import { Combo } from "../../src/shell/components";
import { comboFromKeyPress, comboKeys, WinKeyTracker, type KeyPress } from "../../src/shell/keys";

function press(key: string, code: string, mods: Partial<KeyPress> = {}): KeyPress {
  return { key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods };
}

describe("comboFromKeyPress", () => {
  it.each<[string, KeyPress, string | null]>([
    ["Ctrl+Shift+5 on the digit row, whatever the key value", press("%", "Digit5", { ctrlKey: true, shiftKey: true }), "Ctrl+Shift+5"],
    ["a letter from its key code", press("ф", "KeyA", { ctrlKey: true, altKey: true }), "Ctrl+Alt+A"],
    ["a one-character key upper-cased", press("é", "Quote", { altKey: true }), "Alt+É"],
    ["a named key as it is", press("F5", "F5", { ctrlKey: true }), "Ctrl+F5"],
    ["arrow keys", press("ArrowUp", "ArrowUp", { shiftKey: true }), "Shift+ArrowUp"],
    ["the meta flag as Win", press("k", "KeyK", { ctrlKey: true, metaKey: true }), "Ctrl+Win+K"],
    ["all modifiers in order", press("j", "KeyJ", { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }), "Ctrl+Alt+Shift+Win+J"],
    ["Shift alone", press("Shift", "ShiftLeft", { shiftKey: true }), null],
    ["Control alone", press("Control", "ControlLeft", { ctrlKey: true }), null],
    ["AltGraph alone", press("AltGraph", "AltRight"), null],
    ["OS key alone", press("OS", "MetaLeft"), null],
    ["the space bar by name", press(" ", "Space", { ctrlKey: true }), "Ctrl+Space"],
    ["the plus key by its key code", press("+", "Equal", { ctrlKey: true, shiftKey: true }), "Ctrl+Shift+Equal"],
    ["the keypad plus by its key code", press("+", "NumpadAdd", { ctrlKey: true }), "Ctrl+NumpadAdd"],
  ])("%s", (_name, keyPress, expected) => {
    expect(comboFromKeyPress(keyPress, false)).toBe(expected);
  });

  it("counts a Win key seen by its key-down even without the meta flag, until key-up or blur", () => {
    const tracker = new WinKeyTracker();
    const ctrlAltK = press("k", "KeyK", { ctrlKey: true, altKey: true });
    for (const winKey of ["Meta", "Super", "Hyper", "OS"]) {
      tracker.keyDown(winKey);
      expect(comboFromKeyPress(ctrlAltK, tracker.held)).toBe("Ctrl+Alt+Win+K");
      tracker.blur();
      expect(comboFromKeyPress(ctrlAltK, tracker.held)).toBe("Ctrl+Alt+K");
    }
    tracker.keyDown("Meta");
    tracker.keyDown("Control");
    expect(tracker.held).toBe(true);
    tracker.keyUp("Meta");
    expect(tracker.held).toBe(false);
  });

  it("clears the Win key on the window's own blur only, not when an element inside loses focus", () => {
    const listeners = new Map<string, (event: unknown) => void>();
    const target = {
      addEventListener: (type: string, handler: (event: unknown) => void) => listeners.set(type, handler),
    } as unknown as Window;
    const tracker = new WinKeyTracker();
    tracker.attach(target);
    listeners.get("keydown")!({ key: "Super", target });
    listeners.get("blur")!({ target: { tagName: "INPUT" } });
    expect(tracker.held).toBe(true);
    listeners.get("blur")!({ target });
    expect(tracker.held).toBe(false);
  });

  it("follows a window's key events in the capture phase", () => {
    const listeners = new Map<string, { handler: (event: unknown) => void; capture: unknown }>();
    const target = {
      addEventListener: (type: string, handler: (event: unknown) => void, capture: unknown) => {
        listeners.set(type, { handler, capture });
      },
    } as unknown as Window;
    const tracker = new WinKeyTracker();
    tracker.attach(target);
    expect([...listeners.values()].every((entry) => entry.capture === true)).toBe(true);
    listeners.get("keydown")!.handler({ key: "Meta" });
    expect(tracker.held).toBe(true);
    listeners.get("blur")!.handler({ target });
    expect(tracker.held).toBe(false);
  });
});

describe("shortcut texts as key caps", () => {
  it.each<[string, string[]]>([
    ["Ctrl+Alt+T", ["Ctrl", "Alt", "T"]],
    ["Ctrl+Shift++", ["Ctrl", "Shift", "+"]],
    ["+", ["+"]],
    ["Ctrl+ ", ["Ctrl", "Space"]],
    ["Ctrl+Space", ["Ctrl", "Space"]],
    ["", []],
  ])("%j has the keys %j", (combo, keys) => {
    expect(comboKeys(combo)).toEqual(keys);
  });

  it("draws one cap per key, the plus and space keys included", () => {
    const caps = (combo: string) =>
      [...renderToStaticMarkup(createElement(Combo, { combo })).matchAll(/<kbd[^>]*>([^<]*)<\/kbd>/g)].map((m) => m[1]);
    expect(caps("Ctrl+Shift++")).toEqual(["Ctrl", "Shift", "+"]);
    expect(caps("Ctrl+ ")).toEqual(["Ctrl", "Space"]);
  });
});
