// The page bundle's top level: picks the view by the label of the program window it runs in, or the
// prototype frame outside the program. Views load on first use behind one loading boundary, and each
// window has its own error boundary.
import { lazy, Suspense, useEffect, type ReactNode } from "react";
import { announceReady, inDesktopApp, windowLabel } from "./shell/desktop";
import { StoreProvider, useStore } from "./shell/store";
import { useRootAttributes, useThemedRoot, useResolvedTheme } from "./shell/theme";
import { ToastView } from "./shell/components";
import { WindowErrorBoundary } from "./shell/WindowErrorBoundary";

const MainWindow = lazy(() => import("./main/MainWindow"));
const Onboarding = lazy(() => import("./onboarding/Onboarding"));
const PopupWindow = lazy(() => import("./popup/PopupWindow"));
const QuickbarWindow = lazy(() => import("./quickbar/QuickbarWindow"));
const SubtitlesWindow = lazy(() => import("./subtitles/SubtitlesWindow"));
const SubtitlesError = lazy(() => import("./subtitles/SubtitlesError"));
const PrototypeShell = lazy(() => import("./prototype/PrototypeShell"));

type Route = "popup" | "quickbar" | "subtitles" | "main";

export function routeFor(label: string): Route {
  return label === "popup" || label === "quickbar" || label === "subtitles" ? label : "main";
}

/** Styles of html and body that belong to one route. */
function useDocumentStyle(style: { background?: string; overflowHidden?: boolean }): void {
  useEffect(() => {
    const targets = [document.documentElement, document.body];
    for (const element of targets) {
      if (style.overflowHidden) element.style.overflow = "hidden";
      if (style.background) element.style.background = style.background;
    }
  }, [style.background, style.overflowHidden]);
}

/**
 * The current notice. Every window shows it: a settings change made in any window can fail to save, and
 * the user must hear of it there.
 */
function Notice({ theme }: { theme: "dark" | "light" }) {
  const { toast } = useStore();
  return toast ? <ToastView key={toast.id} text={toast.text} dark={theme === "dark"} /> : null;
}

function Themed({ children }: { children: ReactNode }) {
  const { settings } = useStore();
  const theme = useThemedRoot(settings.theme, settings.language);
  return (
    <>
      {children}
      <Notice theme={theme} />
    </>
  );
}

function PopupRoute() {
  useDocumentStyle({ overflowHidden: true });
  return (
    <Themed>
      <PopupWindow />
    </Themed>
  );
}

function QuickbarRoute() {
  useDocumentStyle({ overflowHidden: true, background: "var(--bg-window)" });
  return (
    <Themed>
      <QuickbarWindow />
    </Themed>
  );
}

function SubtitlesRoute() {
  const { settings } = useStore();
  useDocumentStyle({ overflowHidden: true, background: "transparent" });
  useRootAttributes(null, settings.language);
  const theme = useResolvedTheme(settings.theme);
  return (
    <>
      <WindowErrorBoundary
        fallback={(reset) => (
          <Suspense fallback={null}>
            <SubtitlesError reset={reset} />
          </Suspense>
        )}
      >
        <SubtitlesWindow />
      </WindowErrorBoundary>
      <Notice theme={theme} />
    </>
  );
}

function MainRoute() {
  const { settings, settingsReady } = useStore();
  return (
    <Themed>
      <div className="h-full bg-window">
        {settingsReady && (settings.onboarded === true ? <MainWindow /> : <Onboarding />)}
      </div>
    </Themed>
  );
}

function DesktopView() {
  // Runs after the effects of the view below, so its subscriptions have been asked for.
  useEffect(() => {
    void announceReady();
  }, []);
  switch (routeFor(windowLabel)) {
    case "popup":
      return <PopupRoute />;
    case "quickbar":
      return <QuickbarRoute />;
    case "subtitles":
      return <SubtitlesRoute />;
    default:
      return <MainRoute />;
  }
}

export function App() {
  if (!inDesktopApp) {
    return (
      <StoreProvider>
        <WindowErrorBoundary>
          <Suspense fallback={null}>
            <PrototypeShell />
          </Suspense>
        </WindowErrorBoundary>
      </StoreProvider>
    );
  }
  return (
    <StoreProvider initialScreen="main" initialMainTab="glossary">
      <WindowErrorBoundary>
        <Suspense fallback={null}>
          <DesktopView />
        </Suspense>
      </WindowErrorBoundary>
    </StoreProvider>
  );
}
