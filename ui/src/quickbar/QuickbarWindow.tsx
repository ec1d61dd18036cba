// The quick-bar window's page: shows the bar for the application the program last showed it in, keeps
// the window exactly as large as the bar, and hands the user's choice to the program.
import { useEffect, useRef, useState } from "react";
import { invoke, useListen } from "../shell/desktop";
import { hideQuickBarIn } from "../shell/quickActions";
import { useStore } from "../shell/store";
import { QuickActionBar } from "./QuickActionBar";

export interface QuickbarShown {
  exe: string;
  name: string;
  japanese: boolean | null;
}

export default function QuickbarWindow() {
  const { settings, updateSettings } = useStore();
  const [shown, setShown] = useState<{ n: number; app: { exe: string; name: string } | null; japanese: boolean | null }>({
    n: 0,
    app: null,
    japanese: null,
  });
  const root = useRef<HTMLDivElement>(null);
  const quickActions = settings.quickActions;

  useListen<QuickbarShown>("quickbar:shown", (payload) => {
    setShown((last) => ({ n: last.n + 1, app: { exe: payload.exe, name: payload.name }, japanese: payload.japanese }));
  });

  useEffect(() => {
    const bar = root.current?.firstElementChild;
    if (!bar) return;
    const report = () => {
      const rect = bar.getBoundingClientRect();
      void invoke("quickbar_fit", { width: Math.ceil(rect.width), height: Math.ceil(rect.height) }).catch(() => {});
    };
    report();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(report);
    observer.observe(bar);
    return () => observer.disconnect();
  }, [quickActions.items, quickActions.display, settings.language, shown.n]);

  const hide = () => void invoke("quickbar_hide").catch(() => {});
  const app = shown.app;
  return (
    <div ref={root} className="w-max">
      <QuickActionBar
        key={shown.n}
        bare
        items={quickActions.items ?? []}
        display={quickActions.display ?? "iconText"}
        japanese={shown.japanese}
        onAction={(id) => void invoke("quickbar_action", { action: id }).catch(() => {})}
        onDismiss={hide}
        hideIn={
          app
            ? {
                name: app.name,
                onHide: () => {
                  updateSettings({ quickActions: hideQuickBarIn(settings.quickActions, app) });
                  hide();
                },
              }
            : undefined
        }
      />
    </div>
  );
}
