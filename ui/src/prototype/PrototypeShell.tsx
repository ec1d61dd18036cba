// The frame of the pages opened outside the program: a header to switch screens, the user's language, the
// failure scenario and the theme; the current screen on a desktop; and a simulated taskbar with the tray.
import { lazy, Suspense, useEffect, type CSSProperties, type ReactNode } from "react";
import { Moon, Sun } from "lucide-react";
import {
  AppLogo,
  IconButton,
  Segmented,
  ToastView,
  WindowFrame,
  classNames,
  comboFromKeyEvent,
  useStore,
  useT,
  useThemedRoot,
} from "../shell";
import { BuildingBlocks } from "./BuildingBlocks";
import { SAMPLE_GLOSSARY_PATH } from "./personas";
import { SCENARIOS, setMockPage } from "./scenarios";
import { Taskbar } from "./Taskbar";

const MainWindow = lazy(() => import("../main/MainWindow"));
const Onboarding = lazy(() => import("../onboarding/Onboarding"));
const Playground = lazy(() => import("./Playground"));
const SubtitlesDemo = lazy(() => import("./SubtitlesDemo"));

const SCREENS: { id: string; vi: string; ja: string }[] = [
  { id: "playground", vi: "Mô phỏng sử dụng", ja: "使ってみる" },
  { id: "main", vi: "Cửa sổ chính", ja: "メイン画面" },
  { id: "onboarding", vi: "Onboarding", ja: "初期設定ガイド" },
  { id: "subtitles", vi: "Phụ đề cuộc họp", ja: "会議字幕" },
];

const GLOWS: CSSProperties = {
  background: [
    "radial-gradient(1200px 600px at 15% 0%, color-mix(in srgb, var(--accent) 16%, transparent), transparent 60%)",
    "radial-gradient(900px 500px at 100% 100%, color-mix(in srgb, var(--accent) 10%, transparent), transparent 60%)",
  ].join(", "),
  opacity: 0.7,
};

/** The page address carries the test parameter that shows the building blocks instead of a screen. */
const showBlocks = new URLSearchParams(typeof location === "undefined" ? "" : location.search).has("blocks");

/** A screen of the main window, framed as the program's window; closing it returns to the playground. */
function ProgramWindow({ children, testId }: { children: ReactNode; testId: string }) {
  const { setScreen } = useStore();
  return (
    <div className="flex h-full items-center justify-center p-6">
      <WindowFrame
        title="Tolvenmarch"
        className="h-full max-h-[700px] w-full max-w-[1040px]"
        onClose={() => setScreen("playground")}
      >
        <div className="h-full overflow-hidden bg-window" data-testid={testId}>
          {children}
        </div>
      </WindowFrame>
    </div>
  );
}

function Screen({ screen, setScreen }: { screen: string; setScreen: (screen: string) => void }) {
  if (screen === "main") {
    return (
      <ProgramWindow testId="main-frame">
        <MainWindow />
      </ProgramWindow>
    );
  }
  if (screen === "onboarding") {
    return (
      <ProgramWindow testId="onboarding-frame">
        <Onboarding onStart={() => setScreen("playground")} />
      </ProgramWindow>
    );
  }
  if (screen === "subtitles") return <SubtitlesDemo />;
  return <Playground />;
}

function ScenarioSelect() {
  const t = useT();
  const { scenario, setScenario } = useStore();
  return (
    <label className="flex items-center gap-1.5 text-[12.5px] text-ink-2">
      {t("Trạng thái giả lập", "シミュレーション")}
      <select
        value={scenario}
        onChange={(event) => setScenario(event.target.value)}
        className="h-8 rounded-[6px] border border-line bg-surface px-1.5 text-[13px] text-ink"
        data-testid="scenario"
      >
        {SCENARIOS.map((item) => (
          <option key={item.id} value={item.id}>
            {t(item.label[0], item.label[1])}
          </option>
        ))}
      </select>
    </label>
  );
}

/** Keeps the mock side told of the scenario and the chosen AI; the shared glossary file gets its sample path. */
function useMockPage(): void {
  const { scenario, settings, updateSettings } = useStore();
  useEffect(() => setMockPage({ scenario, aiProvider: settings.aiProvider }), [scenario, settings.aiProvider]);
  useEffect(() => {
    if (settings.glossaryPath === "") updateSettings({ glossaryPath: SAMPLE_GLOSSARY_PATH });
    // Once, at the start.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

/** The `main` hotkey opens the main screen from anywhere; the press goes no further. */
function useMainHotkey(): void {
  const { settings, setScreen } = useStore();
  const main = settings.hotkeys.main;
  useEffect(() => {
    const press = (event: KeyboardEvent) => {
      if (comboFromKeyEvent(event) !== main) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      setScreen("main");
    };
    window.addEventListener("keydown", press, true);
    return () => window.removeEventListener("keydown", press, true);
  }, [main, setScreen]);
}

export default function PrototypeShell() {
  const t = useT();
  const { screen, setScreen, settings, updateSettings, toast } = useStore();
  const dark = useThemedRoot(settings.theme, settings.language) === "dark";
  useMockPage();
  useMainHotkey();
  return (
    <div className="flex h-full min-h-[680px] min-w-[1180px] flex-col bg-desktop text-ink">
      <header className="relative z-30 flex h-12 shrink-0 items-center gap-3 border-b border-line bg-window px-4">
        <AppLogo size={20} />
        <span className="font-semibold">Tolvenmarch</span>
        <span className="rounded-full bg-warn-soft px-2 py-0.5 text-[11px] font-medium text-warn">Prototype</span>
        <nav aria-label={t("Màn hình", "画面")} className="ml-4 flex gap-1">
          {SCREENS.map((item) => (
            <button
              key={item.id}
              type="button"
              aria-current={screen === item.id ? "page" : undefined}
              onClick={() => setScreen(item.id)}
              className={classNames(
                "h-8 rounded-[6px] px-3 text-[13px]",
                screen === item.id ? "bg-selected text-ink" : "text-ink-2 hover:bg-hover",
              )}
            >
              {t(item.vi, item.ja)}
            </button>
          ))}
        </nav>
        <div className="ml-auto flex items-center gap-3">
          <Segmented
            label={t("Người dùng", "ユーザー")}
            value={settings.language}
            onChange={(language) => updateSettings({ language })}
            options={[
              { value: "vi", label: "Tiếng Việt" },
              { value: "ja", label: "日本語" },
            ]}
          />
          <ScenarioSelect />
          <IconButton
            data-testid="theme-toggle"
            label={
              dark
                ? t("Chuyển sang giao diện sáng", "ライトテーマに切り替え")
                : t("Chuyển sang giao diện tối", "ダークテーマに切り替え")
            }
            title={dark ? t("Giao diện sáng", "ライトテーマ") : t("Giao diện tối", "ダークテーマ")}
            onClick={() => updateSettings({ theme: dark ? "light" : "dark" })}
          >
            {dark ? <Sun size={15} /> : <Moon size={15} />}
          </IconButton>
        </div>
      </header>
      <main className="relative min-h-0 flex-1 overflow-hidden">
        <div aria-hidden="true" className="pointer-events-none absolute inset-0" style={GLOWS} />
        <div className="relative h-full">
          {showBlocks ? (
            <div className="p-6">
              <BuildingBlocks />
            </div>
          ) : (
            <Suspense fallback={null}>
              <Screen screen={screen} setScreen={setScreen} />
            </Suspense>
          )}
        </div>
      </main>
      <Taskbar />
      {toast && <ToastView key={toast.id} text={toast.text} dark={dark} />}
    </div>
  );
}
