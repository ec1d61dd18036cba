// A key press on the popup's root, turned into the action of `popupKeyAction` and carried out by the
// handler the component gives for it.
import type { KeyboardEvent } from "react";
import { popupKeyAction, type KeyAction, type KeyContext, type PopupKeyPress } from "./keys";

export type KeyHandlers = Partial<Record<KeyAction, () => void>>;

function placeOf(target: EventTarget | null, root: HTMLElement | null): PopupKeyPress["place"] {
  const element = target as HTMLElement | null;
  if (!element || element === root) return "popup";
  if (element.closest?.("[role=menu]")) return "menu";
  if (element.dataset?.replyBox !== undefined) return "replyBox";
  if (element.dataset?.answerBox !== undefined) return "answerBox";
  const tag = element.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" ? "otherInput" : "popup";
}

/** A press with an action has its default prevented (the action of Escape and of a held key's repeats is just that), then the action runs. */
export function handlePopupKey(event: KeyboardEvent, root: HTMLElement | null, context: KeyContext, handlers: KeyHandlers): void {
  const action = popupKeyAction(
    {
      key: event.key,
      ctrlKey: event.ctrlKey,
      shiftKey: event.shiftKey,
      isComposing: event.nativeEvent.isComposing,
      place: placeOf(event.target, root),
      textSelected: (window.getSelection?.()?.toString() ?? "") !== "",
      repeat: event.repeat,
    },
    context,
  );
  if (!action) return;
  event.preventDefault();
  handlers[action]?.();
}
