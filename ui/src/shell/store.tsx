// The page store: one per window, holding the settings as the page sees them and the window's view state.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { inDesktopApp, invoke, platform, useListen, windowLabel } from "./desktop";
import { browserLanguage, pickText } from "./i18n";
import { defaultSettings, type Settings } from "./settings";
import { SettingsSync, type SettingsChanged, type SettingsSaved } from "./settingsSync";
import { ToastHolder, type Toast } from "./toast";
import type { GlossaryEntry } from "./glossary";
import { OPEN_RECORD_EVENT } from "./services/meetings";

export interface PopupGeometry {
  width: number;
  height: number | null;
  position: { x: number; y: number } | null;
}

export interface StoreValue {
  screen: string;
  setScreen: (screen: string) => void;
  mainTab: string;
  setMainTab: (tab: string) => void;
  openMain: (tab?: string, section?: string) => void;
  settingsSection: string;
  setSettingsSection: (section: string) => void;
  scenario: string;
  setScenario: (scenario: string) => void;
  glossary: GlossaryEntry[];
  setGlossary: (entries: GlossaryEntry[]) => void;
  settings: Settings;
  settingsReady: boolean;
  /** Shows the change at once; resolves once the program has saved it (or refused it, with a notice). */
  updateSettings: (patch: Partial<Settings> & Record<string, unknown>) => Promise<void>;
  toast: Toast | null;
  showToast: (text: string) => void;
  popupGeometry: PopupGeometry;
  setPopupGeometry: (geometry: PopupGeometry) => void;
}

const StoreContext = createContext<StoreValue | null>(null);

export function useStore(): StoreValue {
  const value = useContext(StoreContext);
  if (!value) throw new Error("useStore must be used inside StoreProvider");
  return value;
}

export function useLanguage(): string {
  return useStore().settings.language;
}

export function useT(): (vi: string, ja: string) => string {
  const language = useLanguage();
  return useCallback((vi: string, ja: string) => pickText(language, vi, ja), [language]);
}

function useToastHolder(): [Toast | null, ToastHolder] {
  const [toast, setToast] = useState<Toast | null>(null);
  const holder = useMemo(() => new ToastHolder(setToast), []);
  useEffect(() => () => holder.dispose(), [holder]);
  return [toast, holder];
}

function useSettingsSync(showToast: (text: string) => void): [Settings, boolean, SettingsSync] {
  const language = browserLanguage();
  const initial = useMemo(() => defaultSettings(platform, language), [language]);
  const [settings, setSettings] = useState<Settings>(initial);
  const [ready, setReady] = useState(!inDesktopApp);
  const sync = useRef<SettingsSync | null>(null);
  if (!sync.current) {
    const backend = inDesktopApp
      ? {
          label: windowLabel,
          get: () => invoke<unknown>("settings_get"),
          set: (value: Settings, save: string) => invoke<SettingsSaved>("settings_set", { value, save }),
        }
      : null;
    sync.current = new SettingsSync(
      initial,
      backend,
      { settingsChanged: setSettings, ready: () => setReady(true), showToast },
      platform,
      language,
    );
  }
  const current = sync.current;
  useEffect(() => {
    if (inDesktopApp) current.load();
    return () => current.stop();
  }, [current]);
  useListen<SettingsChanged>("settings:changed", (payload) => current.changed(payload));
  return [settings, ready, current];
}

export interface StoreProviderProps {
  children: ReactNode;
  initialScreen?: string;
  initialMainTab?: string;
}

export function StoreProvider({ children, initialScreen = "playground", initialMainTab = "glossary" }: StoreProviderProps) {
  const [screen, setScreen] = useState(initialScreen);
  const [mainTab, setMainTab] = useState(initialMainTab);
  const [settingsSection, setSettingsSection] = useState("ai");
  const [scenario, setScenario] = useState("normal");
  const [popupGeometry, setPopupGeometry] = useState<PopupGeometry>({ width: 500, height: null, position: null });
  const [toast, toastHolder] = useToastHolder();
  const showToast = useCallback((text: string) => toastHolder.show(text), [toastHolder]);
  const [settings, settingsReady, sync] = useSettingsSync(showToast);
  const [glossary, setGlossary] = useState<GlossaryEntry[]>([]);
  const showMockGlossary = useCallback((language: string) => {
    void import("../prototype/mockGlossary").then(({ mockGlossary }) => setGlossary(mockGlossary(language)));
  }, []);
  useEffect(() => {
    if (!inDesktopApp) showMockGlossary(sync.settings.language);
  }, [showMockGlossary, sync]);

  const updateSettings = useCallback(
    (patch: Partial<Settings> & Record<string, unknown>) => {
      const before = sync.settings.language;
      const saved = sync.update(patch);
      if (!inDesktopApp && sync.settings.language !== before) showMockGlossary(sync.settings.language);
      return saved;
    },
    [sync, showMockGlossary],
  );

  const openMain = useCallback((tab?: string, section?: string) => {
    if (tab) setMainTab(tab);
    if (section) setSettingsSection(section);
    setScreen("main");
  }, []);

  useListen<string>("ui:open-tab", (payload) => {
    const [tab, section] = String(payload ?? "").split(":");
    if (tab) setMainTab(tab);
    if (section) setSettingsSection(section);
  });

  useEffect(() => {
    if (inDesktopApp) return;
    const open = () => openMain("meetings");
    window.addEventListener(OPEN_RECORD_EVENT, open);
    return () => window.removeEventListener(OPEN_RECORD_EVENT, open);
  }, [openMain]);

  const value: StoreValue = {
    screen,
    setScreen,
    mainTab,
    setMainTab,
    openMain,
    settingsSection,
    setSettingsSection,
    scenario,
    setScenario,
    glossary,
    setGlossary,
    settings,
    settingsReady,
    updateSettings,
    toast,
    showToast,
    popupGeometry,
    setPopupGeometry,
  };
  return <StoreContext.Provider value={value}>{children}</StoreContext.Provider>;
}
