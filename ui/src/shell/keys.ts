// Shortcut texts from key presses ("Ctrl+Alt+Win+K"), with a tracker for the Windows/Super key, which web
// views do not always report in the meta flag.

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

const WIN_KEYS = new Set(["Meta", "Super", "Hyper", "OS"]);
const MODIFIER_KEYS = new Set(["Control", "Alt", "Shift", "AltGraph", ...WIN_KEYS]);

/** Remembers whether a Win/Super key is down: key-down sets it, key-up and a window blur clear it. */
export class WinKeyTracker {
  private down = false;

  get held(): boolean {
    return this.down;
  }

  keyDown(key: string): void {
    if (WIN_KEYS.has(key)) this.down = true;
  }

  keyUp(key: string): void {
    if (WIN_KEYS.has(key)) this.down = false;
  }

  blur(): void {
    this.down = false;
  }

  /** Follows the window's key events in the capture phase. */
  attach(target: Pick<Window, "addEventListener">): void {
    target.addEventListener("keydown", (event) => this.keyDown((event as KeyboardEvent).key), true);
    target.addEventListener("keyup", (event) => this.keyUp((event as KeyboardEvent).key), true);
    // Blur does not bubble, but a capturing listener on the window also hears every element losing focus;
    // only the window's own blur means the key may have been let go unseen.
    target.addEventListener("blur", (event) => {
      if (event.target === target) this.blur();
    }, true);
  }
}

function keyName(press: KeyPress): string {
  const letter = /^Key([A-Z])$/.exec(press.code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(press.code);
  if (digit) return digit[1];
  // A blank or "+" would break the "+"-joined text: name the key instead ("Space", the plus key by its code).
  if (press.key === " ") return "Space";
  if (press.key === "+") return press.code || "Plus";
  if ([...press.key].length === 1) return press.key.toUpperCase();
  return press.key;
}

/**
 * The keys of a shortcut text: split at "+", where a "+" at the end is the plus key itself ("Ctrl+Shift++")
 * and a blank key is the space bar.
 */
export function comboKeys(combo: string): string[] {
  const plusKey = combo.endsWith("+") && (combo.length === 1 || combo.endsWith("++"));
  const head = plusKey ? combo.slice(0, -2) : combo;
  const keys = head === "" ? [] : head.split("+").filter((key) => key !== "");
  if (plusKey) keys.push("+");
  return keys.map((key) => (key !== "" && key.trim() === "" ? "Space" : key));
}

/** The shortcut text of a key press, or null for a modifier pressed alone. */
export function comboFromKeyPress(press: KeyPress, winHeld: boolean): string | null {
  if (MODIFIER_KEYS.has(press.key)) return null;
  const parts: string[] = [];
  if (press.ctrlKey) parts.push("Ctrl");
  if (press.altKey) parts.push("Alt");
  if (press.shiftKey) parts.push("Shift");
  if (press.metaKey || winHeld) parts.push("Win");
  parts.push(keyName(press));
  return parts.join("+");
}
