// The keyboard and mouse rules of a small drop-down menu of buttons: on opening, focus goes to the checked
// entry (or the first enabled one); Arrow Down and Arrow Up move through the enabled buttons, wrapping; a
// press outside the menu's box closes it.
import { useEffect, type KeyboardEvent, type RefObject } from "react";

function enabledButtons(menu: HTMLElement | null): HTMLButtonElement[] {
  return menu ? [...menu.querySelectorAll<HTMLButtonElement>("button:not(:disabled)")] : [];
}

/** Returns the menu's key handler. `box` holds the trigger and the menu. */
export function useMenuFocus(
  open: boolean,
  box: RefObject<HTMLElement | null>,
  menu: RefObject<HTMLElement | null>,
  close: () => void,
): (event: KeyboardEvent) => void {
  useEffect(() => {
    if (!open) return;
    const checked = menu.current?.querySelector<HTMLButtonElement>("[aria-checked=true]:not(:disabled)");
    (checked ?? enabledButtons(menu.current)[0])?.focus();
    const outside = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) close();
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open, box, menu, close]);

  return (event: KeyboardEvent) => {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    event.stopPropagation();
    const buttons = enabledButtons(menu.current);
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const step = event.key === "ArrowDown" ? 1 : -1;
    buttons[(at + step + buttons.length) % buttons.length].focus();
  };
}
