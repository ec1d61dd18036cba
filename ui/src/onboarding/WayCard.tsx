// A way of using AI, as a card to pick on the guide's screens: the providers' badges, a title, a line.
import type { ReactNode } from "react";
import { ChevronRight } from "lucide-react";
import { ProviderBadge } from "../shell/AiSwitcher";

export function WayCard({ providers, title, detail, onClick, badge }: { providers: string[]; title: string; detail: string; onClick: () => void; badge?: ReactNode }) {
  return (
    <button type="button" onClick={onClick} className="flex items-center gap-3 rounded-lg border border-line bg-surface p-4 text-left hover:bg-hover">
      <div className="flex-1">
        <div className="mb-2 flex gap-1">
          {providers.map((provider) => (
            <ProviderBadge key={provider} provider={provider} />
          ))}
        </div>
        <div className="font-semibold">{title}</div>
        <div className="mt-1 text-ink-2">{detail}</div>
        {badge}
      </div>
      <ChevronRight size={18} className="text-ink-3" aria-hidden />
    </button>
  );
}
