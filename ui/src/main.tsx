// Entry of the page bundle: picks the view by the label of the program window it runs in, or the prototype
// frame outside the program. Views load on first use behind one loading boundary.
import { lazy, StrictMode, Suspense, useEffect, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { inDesktopApp, usePageReady, windowLabel } from "./shell/desktop";
import { StoreProvider, useStore } from "./shell/store";
import { useRootAttributes, useThemedRoot } from "./shell/theme";
import { ToastView } from "./shell/components";

const MainWindow = lazy(() => import("./main/MainWindow"));
const Onboarding = lazy(() => import("./onboarding/Onboarding"));
const PopupWindow = lazy(() => import("./popup/PopupWindow"));
const QuickbarWindow = lazy(() => import("./quickbar/QuickbarWindow"));
const SubtitlesWindow = lazy(() => import("./subtitles/SubtitlesWindow"));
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

function Themed({ children }: { children: ReactNode }) {
  const { settings } = useStore();
  useThemedRoot(settings.theme, settings.language);
  return <>{children}</>;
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
  return <SubtitlesWindow />;
}

function MainRoute() {
  const { settings, settingsReady, toast } = useStore();
  const theme = useThemedRoot(settings.theme, settings.language);
  return (
    <>
      <div className="h-full bg-window">
        {settingsReady && (settings.onboarded === true ? <MainWindow /> : <Onboarding />)}
      </div>
      {toast && <ToastView key={toast.id} text={toast.text} dark={theme === "dark"} />}
    </>
  );
}

function DesktopView() {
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

// Rendered after the window's view: its effect runs once the view's listeners are attached.
function PageReady() {
  usePageReady();
  return null;
}

function App() {
  if (!inDesktopApp) {
    return (
      <StoreProvider>
        <Suspense fallback={null}>
          <PrototypeShell />
        </Suspense>
      </StoreProvider>
    );
  }
  return (
    <StoreProvider initialScreen="main" initialMainTab="glossary">
      <Suspense fallback={null}>
        <DesktopView />
        <PageReady />
      </Suspense>
    </StoreProvider>
  );
}

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
