// The frame of the pages opened outside the program: a header to switch screens, language and theme,
// and the current screen. The screens fill in as they are built.
import { lazy, Suspense, useState } from "react";
import { Moon, Sun } from "lucide-react";
import {
  AppLogo,
  Button,
  Combo,
  IconButton,
  Kbd,
  Segmented,
  Switch,
  ToastView,
  WindowFrame,
  classNames,
  keigoLabel,
  useStore,
  useT,
  useThemedRoot,
  type Keigo,
} from "../shell";
import { keigoWords } from "../generated/wire";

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

function Screen({ screen }: { screen: string }) {
  if (screen === "main") return <MainWindow />;
  if (screen === "onboarding") return <Onboarding />;
  if (screen === "subtitles") return <SubtitlesDemo />;
  return <Playground />;
}

/** The building blocks side by side, so their look in both themes can be checked at a glance. */
function BuildingBlocks() {
  const t = useT();
  const { settings, showToast } = useStore();
  const [keigo, setKeigo] = useState<Keigo>("formal");
  const [on, setOn] = useState(true);
  return (
    <WindowFrame title={t("Khối giao diện", "UI パーツ")} className="w-[560px]" onClose={() => {}}>
      <div className="flex flex-col gap-4 p-4" data-testid="blocks">
        <div className="flex flex-wrap gap-2">
          {(["secondary", "primary", "accent", "ghost", "danger"] as const).map((variant) => (
            <Button key={variant} variant={variant} data-variant={variant}>
              {variant}
            </Button>
          ))}
          <Button size="sm">sm</Button>
          <Button disabled>disabled</Button>
        </div>
        <div className="flex items-center gap-3">
          <IconButton label="Moon" active>
            <Moon size={14} />
          </IconButton>
          <Kbd>Esc</Kbd>
          <Combo combo={settings.hotkeys.auto} />
          <Combo combo="Ctrl+Win+K" />
        </div>
        <div className="flex items-center gap-3">
          <Segmented
            label="keigo"
            value={keigo}
            onChange={setKeigo}
            options={keigoWords.map((level) => ({ value: level, label: keigoLabel(level, settings.language) }))}
          />
          <Switch checked={on} onChange={setOn} label="switch" />
          <Button size="sm" onClick={() => showToast(t("Đã lưu", "保存しました"))}>
            toast
          </Button>
        </div>
        <div className="skeleton h-3 w-40" />
        <p className="text-ink-2">
          <span lang="ja">日本語のテキスト</span> · Tiếng Việt · <span className="stream-caret">stream</span>
        </p>
      </div>
    </WindowFrame>
  );
}

export default function PrototypeShell() {
  const t = useT();
  const { screen, setScreen, settings, updateSettings, toast } = useStore();
  const dark = useThemedRoot(settings.theme, settings.language) === "dark";
  return (
    <div className="flex h-full min-h-[680px] min-w-[1180px] flex-col bg-desktop text-ink">
      <header className="flex h-12 shrink-0 items-center gap-3 border-b border-line bg-window px-4">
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
        <div className="ml-auto flex items-center gap-2">
          <Segmented
            label={t("Người dùng", "ユーザー")}
            value={settings.language}
            onChange={(language) => updateSettings({ language })}
            options={[
              { value: "vi", label: "Tiếng Việt" },
              { value: "ja", label: "日本語" },
            ]}
          />
          <IconButton
            data-testid="theme-toggle"
            label={
              dark
                ? t("Chuyển sang giao diện sáng", "ライトテーマに切り替え")
                : t("Chuyển sang giao diện tối", "ダークテーマに切り替え")
            }
            onClick={() => updateSettings({ theme: dark ? "light" : "dark" })}
          >
            {dark ? <Sun size={15} /> : <Moon size={15} />}
          </IconButton>
        </div>
      </header>
      <main className="relative flex min-h-0 flex-1 gap-6 overflow-auto p-6">
        <div className="min-w-0 flex-1 overflow-hidden rounded-[10px] border border-line">
          <Suspense fallback={null}>
            <Screen screen={screen} />
          </Suspense>
        </div>
        <BuildingBlocks />
      </main>
      {toast && <ToastView key={toast.id} text={toast.text} dark={dark} />}
    </div>
  );
}
