// The main window once the user is onboarded: a navigation column of tabs on the left and the chosen tab
// on the right, each tab inside its own error boundary.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { AlertTriangle, BookOpen, Captions, PenLine, Settings as Gear } from "lucide-react";
import { Button } from "../shell/components";
import { classNames } from "../shell/desktop";
import { useStore, useT } from "../shell/store";
import { SettingsScreen } from "../settings/SettingsScreen";
import GlossaryTab from "./GlossaryTab";
import MeetingsTab from "./MeetingsTab";
import WritingTab from "./WritingTab";
import { UpdateBanner, UpdateContext } from "./UpdateViews";
import { useUpdate } from "../shell/services/updates";

export type MainTab = "glossary" | "writing" | "meetings" | "settings";

interface TabInfo {
  id: MainTab;
  label: [string, string];
  icon: ReactNode;
}

const TABS: readonly TabInfo[] = [
  { id: "glossary", label: ["Glossary", "用語集"], icon: <BookOpen size={18} aria-hidden /> },
  { id: "writing", label: ["Kỹ năng viết", "文章力"], icon: <PenLine size={18} aria-hidden /> },
  { id: "meetings", label: ["Cuộc họp", "会議"], icon: <Captions size={18} aria-hidden /> },
  { id: "settings", label: ["Cài đặt", "設定"], icon: <Gear size={18} aria-hidden /> },
];

/** The tabs offered: the meetings tab only while meeting subtitles are on. */
export function shownTabs(meetingSubtitles: boolean): MainTab[] {
  return TABS.map((tab) => tab.id).filter((id) => id !== "meetings" || meetingSubtitles);
}

/** The tab drawn: a selected meetings tab falls back to the glossary while meeting subtitles are off. */
export function drawnTab(selected: string, meetingSubtitles: boolean): MainTab {
  const known = shownTabs(true).includes(selected as MainTab) ? (selected as MainTab) : "glossary";
  return known === "meetings" && !meetingSubtitles ? "glossary" : known;
}

function TabFailure({ error, onRetry }: { error: unknown; onRetry: () => void }) {
  const t = useT();
  return (
    <div role="alert" className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center">
      <AlertTriangle size={28} className="text-warn" aria-hidden />
      <div className="font-semibold">{t("Màn hình này gặp lỗi", "この画面でエラーが発生しました")}</div>
      <code className="font-mono text-[12px] text-ink-2">{error instanceof Error ? error.message : String(error)}</code>
      <Button onClick={onRetry}>{t("Thử lại", "再試行")}</Button>
    </div>
  );
}

class TabBoundary extends Component<{ children: ReactNode }, { error: unknown }> {
  state: { error: unknown } = { error: null };

  static getDerivedStateFromError(error: unknown): { error: unknown } {
    return { error: error ?? new Error("unknown") };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("tab failed to render", error, info.componentStack);
  }

  render(): ReactNode {
    return this.state.error ? <TabFailure error={this.state.error} onRetry={() => this.setState({ error: null })} /> : this.props.children;
  }
}

function tabContent(tab: MainTab): ReactNode {
  if (tab === "settings") return <SettingsScreen />;
  if (tab === "glossary") return <GlossaryTab />;
  if (tab === "writing") return <WritingTab />;
  return <MeetingsTab />;
}

export default function MainWindow() {
  const t = useT();
  const { settings, mainTab, setMainTab } = useStore();
  const tab = drawnTab(mainTab, settings.meetingSubtitles);
  const shown = shownTabs(settings.meetingSubtitles);
  const update = useUpdate();
  return (
    <UpdateContext.Provider value={update}>
    <div className="flex h-full" data-testid="main-window">
      <nav aria-label={t("Điều hướng", "ナビゲーション")} className="flex w-[168px] shrink-0 flex-col gap-1 border-r border-line bg-surface py-3">
        {TABS.filter((entry) => shown.includes(entry.id)).map((entry) => {
          const selected = entry.id === tab;
          return (
            <button
              key={entry.id}
              type="button"
              aria-current={selected ? "page" : undefined}
              onClick={() => setMainTab(entry.id)}
              className={classNames(
                "relative flex items-center gap-2 px-4 py-2 text-left",
                selected ? "bg-selected font-semibold text-accent" : "text-ink-2 hover:bg-hover",
              )}
            >
              {selected && <span className="absolute top-0 bottom-0 left-0 w-[3px] bg-accent" aria-hidden />}
              {entry.icon}
              {t(...entry.label)}
            </button>
          );
        })}
      </nav>
      <main className="flex min-w-0 flex-1 flex-col">
        {tab !== "settings" && <UpdateBanner />}
        <div className="min-h-0 flex-1">
          <TabBoundary key={tab}>{tabContent(tab)}</TabBoundary>
        </div>
      </main>
    </div>
    </UpdateContext.Provider>
  );
}
