// The prototype's glossary: seven entries per persona (five terms, two people).
import type { GlossaryEntry } from "../shell/glossary";

const VI_GLOSSARY: GlossaryEntry[] = [
  { id: "g1", ja: "本番環境", vi: "môi trường production", note: "Không dịch là 'môi trường thật'.", kind: "term", scope: "project" },
  { id: "g2", ja: "検証環境", vi: "môi trường staging", note: "", kind: "term", scope: "project" },
  { id: "g3", ja: "画面仕様書", vi: "tài liệu đặc tả màn hình", note: "", kind: "term", scope: "project" },
  { id: "g4", ja: "不具合", vi: "lỗi", note: "Dùng thay cho 'bug' khi viết cho khách.", kind: "term", scope: "personal" },
  { id: "g5", ja: "納期", vi: "hạn giao hàng", note: "", kind: "term", scope: "personal" },
  { id: "g6", ja: "田中さん", vi: "anh Tanaka", note: "Trưởng nhóm phía khách; gọi là 田中さん.", kind: "person", scope: "personal" },
  { id: "g7", ja: "佐藤さん", vi: "chị Sato", note: "Phụ trách kiểm thử; gọi là 佐藤さん.", kind: "person", scope: "personal" },
];

const JA_GLOSSARY: GlossaryEntry[] = [
  { id: "g1", ja: "本番環境", vi: "môi trường production", note: "ベトナム側では production と呼びます。", kind: "term", scope: "project" },
  { id: "g2", ja: "検証環境", vi: "môi trường staging", note: "", kind: "term", scope: "project" },
  { id: "g3", ja: "リリース", vi: "phát hành", note: "", kind: "term", scope: "project" },
  { id: "g4", ja: "確認", vi: "kiểm tra", note: "「xác nhận」より自然な場合があります。", kind: "term", scope: "personal" },
  { id: "g5", ja: "見積もり", vi: "báo giá", note: "", kind: "term", scope: "personal" },
  { id: "g6", ja: "ミンさん", vi: "anh Minh", note: "開発リーダー。「anh Minh」と呼びます。", kind: "person", scope: "personal" },
  { id: "g7", ja: "ランさん", vi: "chị Lan", note: "テスト担当。「chị Lan」と呼びます。", kind: "person", scope: "personal" },
];

export function mockGlossary(language: string): GlossaryEntry[] {
  return (language === "ja" ? JA_GLOSSARY : VI_GLOSSARY).map((entry) => ({ ...entry }));
}
