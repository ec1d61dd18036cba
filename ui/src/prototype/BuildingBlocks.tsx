// The building blocks side by side (buttons, keys, switches, the notice), shown instead of the screen when
// the page address carries the test parameter `blocks`, so their look in both themes can be checked.
import { useState } from "react";
import { Moon } from "lucide-react";
import {
  Button,
  Combo,
  IconButton,
  Kbd,
  Segmented,
  Switch,
  WindowFrame,
  keigoLabel,
  useStore,
  useT,
  type Keigo,
} from "../shell";
import { keigoWords } from "../generated/wire";

/** The building blocks side by side, so their look in both themes can be checked at a glance. */
export function BuildingBlocks() {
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
