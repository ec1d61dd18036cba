// The playground's state: the persona's chats, the message box, the quick bar and the open popup, with the
// capture rules that hotkeys and quick actions run on. Positions are pixels inside the screen element.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { chooseDirection, hasJapanese, hideQuickBarIn, quickBarAllowedFor, sourceLanguage, useStore, useT } from "../shell";
import { trayName } from "../shell/desktop";
import type { QuickAction } from "../shell/text";
import type { Keigo, Lang, TextLang } from "../shell/wire";
import type { PageRequest } from "../popup/request";
import { personaFor, type ChatChannels } from "./personas";
import {
  applyInto,
  captureSelection,
  CHAT_APPS,
  clockTime,
  conversationLabel,
  memoryKey,
  WORKSPACE,
  type BarAt,
  type CaptureInput,
  type ChatAppId,
  type Point,
} from "./playgroundRules";

export interface OpenPopup {
  page: PageRequest;
  anchor: Point;
  placement: "above" | "below";
  range: [number, number] | null;
  fromBox: boolean;
  conversation: string;
  app: ChatAppId;
}

function firstChannels(channels: ChatChannels): Record<ChatAppId, string> {
  return { slack: channels.slack[0].id, teams: channels.teams[0].id };
}

export function usePlayground() {
  const { settings, updateSettings, showToast } = useStore();
  const t = useT();
  const language = settings.language as Lang;
  const persona = personaFor(language);
  const [app, setAppState] = useState<ChatAppId>("slack");
  const [channels, setChannels] = useState<ChatChannels>(() => persona.chatChannels());
  const [active, setActive] = useState<Record<ChatAppId, string>>(() => firstChannels(channels));
  const [draft, setDraft] = useState("");
  const [popup, setPopup] = useState<OpenPopup | null>(null);
  const [bar, setBar] = useState<BarAt | null>(null);
  const [guideOpen, setGuideOpen] = useState(true);
  const screenRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLTextAreaElement>(null);
  const lastMouse = useRef<Point | null>(null);
  const downY = useRef(0);
  const pinned = useRef(false);
  const counter = useRef(0);
  const caret = useRef<number | null>(null);
  // Remembered for the screen's life: the politeness level per conversation, the target per source language.
  const keigoMemory = useRef(new Map<string, Keigo>());
  const targetMemory = useRef(new Map<string, TextLang>());

  const closePopup = useCallback(() => {
    pinned.current = false;
    setPopup(null);
  }, []);

  // A change of the user's language brings the other persona's chats.
  const shownLanguage = useRef(language);
  useEffect(() => {
    if (shownLanguage.current === language) return;
    shownLanguage.current = language;
    const fresh = personaFor(language).chatChannels();
    setChannels(fresh);
    setActive(firstChannels(fresh));
    closePopup();
    setBar(null);
  }, [language, closePopup]);

  // The caret goes after an applied or filled-in text once the box shows it.
  useLayoutEffect(() => {
    const box = boxRef.current;
    if (caret.current === null || !box) return;
    box.focus();
    box.setSelectionRange(caret.current, caret.current);
    caret.current = null;
  }, [draft]);

  const channel = channels[app].find((item) => item.id === active[app]) ?? channels[app][0];
  const conversation = conversationLabel(channel);

  const setApp = (next: ChatAppId) => {
    setAppState(next);
    closePopup();
    setBar(null);
  };
  const chooseChannel = (id: string) => {
    setActive({ ...active, [app]: id });
    closePopup();
    setBar(null);
  };
  const fillBox = (text: string) => {
    caret.current = text.length;
    setDraft(text);
  };
  const send = () => {
    const text = draft.trim();
    if (text === "") return;
    const message = { id: `me-${Date.now()}`, author: persona.me, me: true, time: clockTime(new Date()), text };
    setChannels({
      ...channels,
      [app]: channels[app].map((item) => (item.id === channel.id ? { ...item, messages: [...item.messages, message] } : item)),
    });
    setDraft("");
  };

  /** What the page shows now, in the screen's pixels. */
  const captureInput = (): CaptureInput => {
    const screen = screenRef.current?.getBoundingClientRect() ?? { left: 0, top: 0 };
    const selection = window.getSelection();
    const selected = selection && !selection.isCollapsed ? selection.toString() : "";
    let pageSelection: CaptureInput["selection"] = null;
    if (selection && selected !== "" && selection.rangeCount > 0) {
      const range = selection.getRangeAt(0);
      const rect = range.getBoundingClientRect();
      pageSelection = {
        text: selected,
        inMessages: listRef.current?.contains(range.startContainer) ?? false,
        bottomLeft: { x: rect.left - screen.left, y: rect.bottom - screen.top },
      };
    }
    const box = boxRef.current;
    const boxFocused = box !== null && document.activeElement === box;
    const boxRect = box?.getBoundingClientRect();
    return {
      selection: pageSelection,
      box:
        boxFocused && box && boxRect
          ? { value: box.value, start: box.selectionStart, end: box.selectionEnd, left: boxRect.left - screen.left, top: boxRect.top - screen.top }
          : null,
      lastMouse: lastMouse.current,
    };
  };

  const runAction = (action: QuickAction) => {
    if (settings.hotkeysPaused) {
      showToast(t("Phím tắt đang tạm dừng, bật lại trong menu khay hệ thống", `ショートカットは一時停止中です。${trayName}のメニューで再開できます`));
      return;
    }
    const capture = captureSelection(captureInput());
    if (!capture || capture.text === "") {
      showToast(t("Chưa chọn đoạn văn bản nào", "テキストが選択されていません"));
      return;
    }
    const chosen = chooseDirection(action, capture.text, language, capture.origin);
    setBar(null);
    counter.current += 1;
    const source = sourceLanguage(chosen.direction);
    setPopup({
      page: {
        id: counter.current,
        direction: chosen.direction,
        source: capture.text,
        origin: chosen.origin,
        // A chat text leaves the message box free, so a reply written in the popup goes into it.
        inMessageBox: capture.origin === "composer" ? true : null,
        app,
        keigo: keigoMemory.current.get(memoryKey(app, conversation)) ?? null,
        target: targetMemory.current.get(memoryKey(app, conversation, source)) ?? null,
        readingOnly: action === "reading" && hasJapanese(capture.text),
        window: {
          conversation,
          workspace: app === "slack" ? WORKSPACE : null,
          error: null,
          conversationId: null,
          threadId: null,
        },
      },
      anchor: capture.anchor,
      placement: capture.placement,
      range: capture.range,
      fromBox: capture.origin === "composer",
      conversation,
      app,
    });
  };

  const quickBarAllowed = () => {
    const quick = settings.quickActions;
    const exe = CHAT_APPS[app].exe.toLowerCase();
    return (
      quick.enabled &&
      !settings.hotkeysPaused &&
      quickBarAllowedFor(quick, CHAT_APPS[app].exe) &&
      !settings.blockedApps.some((entry) => entry.toLowerCase() === exe)
    );
  };

  /** After a mouse release on the screen: the bar at the mouse when there is a text to act on. */
  const mouseReleased = () => {
    if (!quickBarAllowed()) return;
    setTimeout(() => {
      const input = captureInput();
      const capture = captureSelection(input);
      const fromBoxPart = capture?.origin === "composer" && capture.range !== null;
      const usable = capture && capture.text !== "" && (capture.origin === "chat" || fromBoxPart) && lastMouse.current;
      if (!usable) {
        setBar(null);
        return;
      }
      setBar({ x: lastMouse.current!.x, y: lastMouse.current!.y, startY: downY.current, japanese: hasJapanese(capture.text) });
    }, 0);
  };

  /** Ctrl+A in the message box: the bar at the box's top. */
  const selectedAllInBox = () => {
    if (!settings.quickActions.enabled || settings.hotkeysPaused) return;
    setTimeout(() => {
      const box = captureInput().box;
      if (!box || box.start === box.end || box.value.trim() === "") return;
      setBar({ x: box.left + 12, y: box.top, startY: box.top, japanese: hasJapanese(box.value) });
    }, 0);
  };

  const hideBarHere = () => {
    updateSettings({ quickActions: hideQuickBarIn(settings.quickActions, CHAT_APPS[app]) });
    setBar(null);
  };

  const popupHandlers = {
    close: () => {
      const fromBox = popup?.fromBox ?? false;
      closePopup();
      if (fromBox) boxRef.current?.focus();
    },
    apply: (text: string) => {
      const result = applyInto(draft, popup?.range ?? null, text);
      if (result.value !== draft) {
        caret.current = result.caret;
        setDraft(result.value);
        return;
      }
      boxRef.current?.focus();
      boxRef.current?.setSelectionRange(result.caret, result.caret);
    },
    pinned: (value: boolean) => {
      pinned.current = value;
    },
    keigo: (level: Keigo) => {
      if (popup) keigoMemory.current.set(memoryKey(popup.app, popup.conversation), level);
    },
    target: (source: TextLang, target: TextLang) => {
      if (popup) targetMemory.current.set(memoryKey(popup.app, popup.conversation, source), target);
    },
  };

  return {
    app,
    setApp,
    channels: channels[app],
    channel,
    persona,
    draft,
    setDraft,
    fillBox,
    send,
    chooseChannel,
    popup,
    closePopup,
    popupHandlers,
    bar,
    setBar,
    guideOpen,
    setGuideOpen,
    screenRef,
    listRef,
    boxRef,
    lastMouse,
    downY,
    pinned,
    runAction,
    mouseReleased,
    selectedAllInBox,
    hideBarHere,
  };
}
