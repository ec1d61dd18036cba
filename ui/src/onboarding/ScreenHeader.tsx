// The heading of a first-run guide screen: its title and a line or two under it.
import type { ReactNode } from "react";
import { Segmented } from "../shell/components";
import { useStore } from "../shell/store";
import type { Lang } from "../generated/wire";

export function ScreenHeader({ title, detail }: { title: string; detail: ReactNode }) {
  const { settings, updateSettings } = useStore();
  return (
    <header className="mb-6 flex items-start gap-4">
      <div className="flex-1">
        <h1 className="text-[20px] font-semibold">{title}</h1>
        <p className="mt-1 text-ink-2">{detail}</p>
      </div>
      <Segmented<Lang>
        label="Ngôn ngữ / 言語"
        value={settings.language === "ja" ? "ja" : "vi"}
        onChange={(language) => updateSettings({ language })}
        options={[
          { value: "vi", label: "Tiếng Việt" },
          { value: "ja", label: "日本語" },
        ]}
      />
    </header>
  );
}
