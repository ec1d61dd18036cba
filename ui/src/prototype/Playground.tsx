// The playground: a simulated desktop with a chat application, the quick-action bar and the popup, driven by
// the same selection rules, hotkeys and settings as the program's windows.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type RefObject } from "react";
import { comboFromKeyEvent, useResolvedTheme, useStore } from "../shell";
import type { QuickAction } from "../shell/text";
import { QuickActionBar } from "../quickbar/QuickActionBar";
import { ChatWindow } from "./ChatWindow";
import { EmbeddedPopup } from "./EmbeddedPopup";
import { GuidePanel } from "./GuidePanel";
import { CHAT_APPS, hidesQuickBar, quickBarPlace, type Point } from "./playgroundRules";
import { usePlayground } from "./usePlayground";

const ACTIONS: QuickAction[] = ["auto", "review", "reading"];

function inside(target: EventTarget | null, selector: string): boolean {
  return target instanceof Element && target.closest(selector) !== null;
}

function useScreenSize(screen: RefObject<HTMLDivElement | null>): { width: number; height: number } {
  const [size, setSize] = useState({ width: 1180, height: 600 });
  useEffect(() => {
    const element = screen.current;
    if (!element) return;
    const measure = () => setSize({ width: element.clientWidth, height: element.clientHeight });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [screen]);
  return size;
}

export default function Playground() {
  const { settings } = useStore();
  const dark = useResolvedTheme(settings.theme) === "dark";
  const play = usePlayground();
  const size = useScreenSize(play.screenRef);
  const quick = settings.quickActions;

  // Hotkeys: any key but a modifier hides the bar; the three capture hotkeys run their action.
  const latest = useRef(play);
  latest.current = play;
  useEffect(() => {
    const press = (event: KeyboardEvent) => {
      const current = latest.current;
      if (hidesQuickBar(event.key)) current.setBar(null);
      const combo = comboFromKeyEvent(event);
      const action = ACTIONS.find((name) => combo !== null && settings.hotkeys[name] === combo);
      if (action) {
        event.preventDefault();
        event.stopPropagation();
        current.runAction(action);
        return;
      }
      const box = current.boxRef.current;
      const selectAll = event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey && event.key.toLowerCase() === "a";
      if (selectAll && box && document.activeElement === box) current.selectedAllInBox();
    };
    window.addEventListener("keydown", press);
    return () => window.removeEventListener("keydown", press);
  }, [settings.hotkeys]);

  const pointIn = (event: ReactMouseEvent): Point => {
    const rect = play.screenRef.current!.getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top };
  };
  const onMouseDown = (event: ReactMouseEvent) => {
    const point = pointIn(event);
    play.lastMouse.current = point;
    play.downY.current = point.y;
    if (!inside(event.target, "[data-quick-bar]")) play.setBar(null);
    if (!inside(event.target, "[data-embedded-popup], [data-guide]") && !play.pinned.current) play.closePopup();
  };
  const onMouseUp = (event: ReactMouseEvent) => {
    if (event.button !== 0) return;
    play.lastMouse.current = pointIn(event);
    if (inside(event.target, "[data-embedded-popup], [data-guide], [data-quick-bar]")) return;
    play.mouseReleased();
  };

  const iconOnly = quick.display === "iconOnly";
  const barPlace = play.bar ? quickBarPlace(play.bar, size, iconOnly) : null;
  return (
    <div
      ref={play.screenRef}
      className="relative h-full overflow-hidden"
      onMouseDown={onMouseDown}
      onMouseUp={onMouseUp}
      onMouseMove={(event) => {
        play.lastMouse.current = pointIn(event);
      }}
      data-playground=""
    >
      <div className="absolute top-5 bottom-5 left-5 right-[356px]">
        <ChatWindow
          app={play.app}
          dark={dark}
          channels={play.channels}
          active={play.channel}
          directMessages={play.persona.directMessages}
          onChannel={play.chooseChannel}
          draft={play.draft}
          onDraft={play.setDraft}
          onSend={play.send}
          listRef={play.listRef}
          boxRef={play.boxRef}
        />
      </div>
      <GuidePanel
        open={play.guideOpen}
        onToggle={() => play.setGuideOpen(!play.guideOpen)}
        app={play.app}
        onApp={play.setApp}
        onSample={play.fillBox}
      />
      {barPlace && play.bar && !play.popup && (
        <div className="absolute z-20" style={{ left: barPlace.left, top: barPlace.top }}>
          <QuickActionBar
            items={quick.items ?? []}
            display={quick.display ?? "iconText"}
            japanese={play.bar.japanese}
            onAction={(id) => play.runAction(id === "translate" ? "auto" : (id as QuickAction))}
            onDismiss={() => play.setBar(null)}
            hideIn={{ name: CHAT_APPS[play.app].name, onHide: play.hideBarHere }}
          />
        </div>
      )}
      {play.popup && (
        <EmbeddedPopup
          key={play.popup.page.id}
          request={play.popup.page}
          anchor={play.popup.anchor}
          placement={play.popup.placement}
          container={size}
          onClose={play.popupHandlers.close}
          onApply={play.popupHandlers.apply}
          onPinned={play.popupHandlers.pinned}
          onKeigo={play.popupHandlers.keigo}
          onTarget={play.popupHandlers.target}
        />
      )}
    </div>
  );
}
