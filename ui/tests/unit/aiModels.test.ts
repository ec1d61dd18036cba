import { describe, expect, it } from "vitest";
import {
  filterModels,
  isStarred,
  keyTestSeconds,
  modelChoices,
  showsModelSearch,
  starWords,
  toggleQuickModel,
} from "../../src/settings/aiRules";
import { modelLabel } from "../../src/shell/services/ai";

describe("AI page model list", () => {
  it("lists the current model even when the vendor's list lacks it, and only it while the list is empty", () => {
    expect(modelChoices(["gpt-5-mini", "gpt-5.1"], "gpt-4.1")).toEqual(["gpt-4.1", "gpt-5-mini", "gpt-5.1"]);
    expect(modelChoices(["gpt-5-mini", "gpt-5.1"], "gpt-5.1")).toEqual(["gpt-5-mini", "gpt-5.1"]);
    expect(modelChoices([], "gpt-5.1")).toEqual(["gpt-5.1"]);
    expect(modelChoices(null, "gpt-5.1")).toEqual(["gpt-5.1"]);
  });

  it("offers a search field from nine models on", () => {
    const names = (n: number) => Array.from({ length: n }, (_, i) => `m-${i}`);
    expect(showsModelSearch(names(8))).toBe(false);
    expect(showsModelSearch(names(9))).toBe(true);
  });

  it("filters by the lower-cased id or label", () => {
    const models = ["claude-sonnet-4-5", "claude-haiku-4-5", "claude-opus-4-1"];
    const label = (model: string) => modelLabel("anthropic", model);
    expect(filterModels(models, "HAIKU", label)).toEqual(["claude-haiku-4-5"]);
    // "Sonnet 4.5" is the label; the id has "4-5".
    expect(filterModels(models, "sonnet 4.5", label)).toEqual(["claude-sonnet-4-5"]);
    expect(filterModels(models, "4-1", label)).toEqual(["claude-opus-4-1"]);
    expect(filterModels(models, "", label)).toEqual(models);
    expect(filterModels(models, "gpt", label)).toEqual([]);
  });

  it("toggles quick models and keeps the current model's star fixed", () => {
    expect(toggleQuickModel(["a", "b"], "a")).toEqual(["b"]);
    expect(toggleQuickModel(["b"], "a")).toEqual(["b", "a"]);
    expect(isStarred("cur", "cur", [])).toBe(true);
    expect(isStarred("b", "cur", ["b"])).toBe(true);
    expect(isStarred("c", "cur", ["b"])).toBe(false);
    expect(starWords("cur", "cur", [], "vi").tip).toBe("Model mặc định luôn có trong menu chọn nhanh");
    expect(starWords("b", "cur", ["b"], "vi")).toEqual({ tip: "Bỏ khỏi menu chọn nhanh", name: "Bỏ b khỏi menu chọn nhanh" });
    expect(starWords("c", "cur", ["b"], "ja")).toEqual({ tip: "クイック切り替えに追加", name: "c をクイック切り替えに追加" });
  });

  it("writes the key test time with a decimal point in both languages", () => {
    expect(keyTestSeconds(1234, 5000)).toBe("1.2");
    expect(keyTestSeconds(null, 2050)).toBe("2.0");
    expect(keyTestSeconds(undefined, undefined)).toBe("0.0");
  });
});
