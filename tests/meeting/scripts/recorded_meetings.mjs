// Two meetings recorded earlier, written into a running program's history as another process would:
// 2, Teams, started 7 November 2025 at 09:30 local time and 1 h 30 min long, with two sentences (the
// newest); 1, Zoom, the day before, with one.
import { execFileSync } from "node:child_process";

export function recordMeetings(historyDb) {
  const start = new Date(2025, 10, 7, 9, 30).getTime();
  execFileSync("sqlite3", [
    historyDb,
    `PRAGMA busy_timeout = 5000;
     INSERT INTO meetings (id, app, started_at, ended_at, listen) VALUES
       (1, 'Zoom.exe', ${start - 86_400_000}, ${start - 86_400_000 + 600_000}, 'own'),
       (2, 'ms-teams.exe', ${start}, ${start + 5_400_000}, 'own');
     INSERT INTO meeting_sentences (meeting_id, start_ms, end_ms, lang, source, translation) VALUES
       (2, 4000, 6000, 'ja', '確認します', 'Tôi sẽ kiểm tra'),
       (2, 3725000, 3727000, 'vi', 'Dạ vâng', NULL),
       (1, 1000, 2000, 'ja', 'はい', 'Vâng');
     UPDATE meetings SET sentence_count = (SELECT COUNT(*) FROM meeting_sentences WHERE meeting_id = meetings.id);`,
  ]);
}
