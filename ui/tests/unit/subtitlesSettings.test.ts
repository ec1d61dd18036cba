import { describe, expect, it } from "vitest";
import { PARTICIPANT_NOTICE, keyErrorLine, keyStatusLine, subtitlesRows } from "../../src/settings/SubtitlesSection";
import { SECTIONS } from "../../src/settings/search";
import { sectionShow } from "../../src/settings/SettingsScreen";
import { keySavedFrom } from "../../src/shell/services/meetings";
import { secretStoreNameOn } from "../../src/shell/platform";
import { mockAccount } from "../../src/prototype/mockCloud";
import type { CloudAccount } from "../../src/shell/cloudRecords";

const vi = (v: string) => v;
const ja = (_v: string, j: string) => j;
const withSeconds = (seconds: number): CloudAccount => {
  const account = mockAccount("signedin")!;
  return { ...account, listen: { ...account.listen, remainingSeconds: seconds } };
};

describe("subtitles settings", () => {
  it("says who listens: the cloud account with its minutes, the own key with the hotkey, or neither", () => {
    const cloud = keyStatusLine(false, withSeconds(720), "Ctrl+Alt+P", vi);
    expect(cloud).toEqual({
      text: "Phụ đề nghe qua Tolvenmarch (minh.nguyen@example.com), không cần key riêng. Hôm nay còn 12 phút phụ đề.",
      mark: "good",
    });
    // 59 seconds count as no minute: the warning colour and the used-up sentence.
    const last = keyStatusLine(false, withSeconds(59), "Ctrl+Alt+P", ja);
    expect(last.mark).toBe("warn");
    expect(last.text).toBe("字幕は Tolvenmarch（minh.nguyen@example.com）で聞き取ります。キーは不要です。今日の字幕の時間を使い切りました。");
    // An own key wins over the account.
    expect(keyStatusLine(true, withSeconds(720), "Ctrl+Alt+P", vi)).toEqual({
      text: "Đã có key Soniox. Khi họp, nhấn Ctrl+Alt+P hoặc bật phụ đề từ menu khay.",
      mark: "good",
    });
    const neither = keyStatusLine(false, null, "Ctrl+Alt+P", vi);
    expect(neither.mark).toBeNull();
    expect(neither.text).toBe(
      "Phụ đề nghe qua Soniox, bằng key Soniox của bạn. Tạo key tại console.soniox.com, hoặc đăng nhập Tolvenmarch trong Cài đặt > AI dịch để không cần key.",
    );
  });

  it("names a refused key by its word and any other failure by its text", () => {
    expect(keyErrorLine("invalid_key", vi)).toBe("Soniox không nhận key này. Kiểm tra lại key rồi lưu lần nữa.");
    expect(keyErrorLine("Soniox answered 500", ja)).toBe("キーを確認できませんでした: Soniox answered 500");
    expect(keyErrorLine("could not reach Soniox: timeout", vi)).toBe("Không kiểm tra được key: could not reach Soniox: timeout");
  });

  it("adds the screen-sharing row on Linux only, before the notice", () => {
    const windows = subtitlesRows("vi", "windows").privacy.map((row) => row.label);
    const linux = subtitlesRows("ja", "linux").privacy.map((row) => row.label);
    expect(windows).toEqual(["Câu nghe được", "Báo cho người dự họp"]);
    expect(linux).toEqual(["聞き取った発言", "画面共有", "参加者へのお知らせ"]);
  });

  it("names the secret store of the platform in the saved-key toast", () => {
    expect(secretStoreNameOn("linux", "vi")).toBe("kho khóa của hệ thống (GNOME Keyring / KWallet)");
    expect(secretStoreNameOn("windows", "ja")).toBe("Windows 資格情報マネージャー");
  });

  it("finds the section's rows by their words", () => {
    const section = SECTIONS.find((entry) => entry.id === "subtitles")!;
    const rows = Object.values(subtitlesRows("vi", "linux")).flat();
    expect(sectionShow(section, rows, "zoom", "vi")).toBe("whole");
    expect(sectionShow(section, rows, "chia se man hinh", "vi")).toBe("rows");
    expect(sectionShow(section, rows, "NDA", "vi")).toBe("rows");
  });

  it("reads the key status of the program and of the prototype", () => {
    expect(keySavedFrom(true)).toBe(true);
    expect(keySavedFrom({ saved: true })).toBe(true);
    expect(keySavedFrom(false)).toBe(false);
    expect(keySavedFrom({ saved: "yes" })).toBe(false);
    expect(keySavedFrom(null)).toBe(false);
  });

  it("writes the participant notice in two lines, Vietnamese first", () => {
    const lines = PARTICIPANT_NOTICE.split("\n");
    expect(lines).toHaveLength(2);
    expect(lines[0]).toMatch(/^Mình đang dùng phụ đề/);
    expect(lines[1]).toMatch(/^この会議では/);
  });
});
