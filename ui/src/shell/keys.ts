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
    target.addEventListener("blur", () => this.blur(), true);
  }
}

function keyName(press: KeyPress): string {
  const letter = /^Key([A-Z])$/.exec(press.code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(press.code);
  if (digit) return digit[1];
  if ([...press.key].length === 1) return press.key.toUpperCase();
  return press.key;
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
