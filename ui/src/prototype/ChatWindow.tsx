// The simulated chat application of the playground, in Slack's or Teams' look: the title the program would
// read, a side bar of conversations, the active conversation's messages and the message box. Every chat
// text is drawn as text, never as markup.
import { useLayoutEffect, type KeyboardEvent, type RefObject } from "react";
import { Search, SendHorizontal } from "lucide-react";
import { classNames, hasJapanese, useT } from "../shell";
import type { ChatChannel, ChatMessage } from "./personas";
import { avatarColour, conversationLabel, windowTitle, WORKSPACE, type ChatAppId } from "./playgroundRules";

interface Look {
  titleBar: string;
  titleText: string;
  side: string;
  sideText: string;
  active: string;
  mark: string;
  markLetter: string;
  send: string;
}

function lookOf(app: ChatAppId, dark: boolean): Look {
  if (app === "slack") {
    return {
      titleBar: "#3f0e40",
      titleText: "#ffffff",
      side: "#4a154b",
      sideText: "#e9d7ea",
      active: "#1164a3",
      mark: "#e01e5a",
      markLetter: "S",
      send: "#007a5a",
    };
  }
  return {
    titleBar: dark ? "#292a40" : "#eef0fa",
    titleText: dark ? "#ffffff" : "#242424",
    side: dark ? "#1f1f2b" : "#f5f5f5",
    sideText: dark ? "#d6d6e0" : "#424242",
    active: "#5059c9",
    mark: "#5059c9",
    markLetter: "T",
    send: "#5b5fc7",
  };
}

function Avatar({ message }: { message: ChatMessage }) {
  return (
    <span
      aria-hidden="true"
      className="flex h-8 w-8 shrink-0 items-center justify-center rounded-[6px] text-[13px] font-bold text-white"
      style={{ backgroundColor: avatarColour(message.author, message.me) }}
    >
      {[...message.author][0] ?? "?"}
    </span>
  );
}

function Messages({ messages, listRef }: { messages: ChatMessage[]; listRef: RefObject<HTMLDivElement | null> }) {
  const t = useT();
  useLayoutEffect(() => {
    const list = listRef.current;
    if (list) list.scrollTop = list.scrollHeight;
  }, [messages.length, listRef]);
  return (
    <div ref={listRef} className="min-h-0 flex-1 overflow-y-auto px-5 py-3" data-messages="">
      <div className="my-2 flex items-center gap-3 text-[11.5px] text-ink-3" aria-hidden="true">
        <span className="h-px flex-1 bg-line" />
        {t("Hôm nay", "今日")}
        <span className="h-px flex-1 bg-line" />
      </div>
      {messages.map((message) => (
        <div key={message.id} className="flex gap-3 py-1.5" data-message={message.id}>
          <Avatar message={message} />
          <div className="min-w-0">
            <div className="flex items-baseline gap-2 text-[12.5px]">
              <span className="font-semibold">{message.author}</span>
              <span className="text-ink-3">{message.time}</span>
            </div>
            <p lang={hasJapanese(message.text) ? "ja" : "vi"} className="whitespace-pre-wrap text-[14px]">
              {message.text}
            </p>
          </div>
        </div>
      ))}
    </div>
  );
}

export interface ChatWindowProps {
  app: ChatAppId;
  dark: boolean;
  channels: ChatChannel[];
  active: ChatChannel;
  directMessages: [string, string];
  onChannel: (id: string) => void;
  draft: string;
  onDraft: (text: string) => void;
  onSend: () => void;
  listRef: RefObject<HTMLDivElement | null>;
  boxRef: RefObject<HTMLTextAreaElement | null>;
}

export function ChatWindow(props: ChatWindowProps) {
  const { app, active, draft } = props;
  const t = useT();
  const look = lookOf(app, props.dark);
  const label = conversationLabel(active);
  const channelPrefix = active.kind === "channel" ? "#" : "";
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey || event.ctrlKey || event.altKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    props.onSend();
  };
  const sideItem = (channel: ChatChannel) => (
    <button
      key={channel.id}
      type="button"
      onClick={() => props.onChannel(channel.id)}
      aria-current={channel.id === active.id ? "true" : undefined}
      className="flex h-7 w-full items-center rounded-[6px] px-2.5 text-left text-[13px]"
      style={channel.id === active.id ? { backgroundColor: look.active, color: "#ffffff" } : undefined}
    >
      {conversationLabel(channel)}
    </button>
  );
  return (
    <section
      className="flex h-full flex-col overflow-hidden rounded-[10px] border border-line bg-window shadow-window"
      data-chat-app={app}
      aria-label={app === "slack" ? "Slack" : "Microsoft Teams"}
    >
      <header className="flex h-10 shrink-0 items-center gap-3 px-3" style={{ backgroundColor: look.titleBar, color: look.titleText }}>
        <span
          aria-hidden="true"
          className="flex h-6 w-6 items-center justify-center rounded-[5px] text-[12px] font-bold text-white"
          style={{ backgroundColor: look.mark }}
        >
          {look.markLetter}
        </span>
        <span
          className="min-w-0 flex-1 truncate text-[12.5px]"
          title={t("Tiêu đề cửa sổ (app đọc để nhận diện cuộc hội thoại)", "ウィンドウのタイトル（アプリが会話の識別に使います）")}
          data-window-title=""
        >
          {windowTitle(app, active.label)}
        </span>
        <span className="flex h-6 w-64 items-center gap-1.5 rounded-[5px] bg-white/15 px-2 text-[12px] opacity-80" aria-hidden="true">
          <Search size={12} />
          {t("Tìm kiếm", "検索")}
        </span>
      </header>
      <div className="flex min-h-0 flex-1">
        <nav className="flex w-56 shrink-0 flex-col gap-0.5 overflow-y-auto p-2.5" style={{ backgroundColor: look.side, color: look.sideText }}>
          {app === "slack" ? (
            <>
              <div className="px-2.5 pb-1 text-[13px] font-semibold">{WORKSPACE}</div>
              <div className="px-2.5 pt-2 pb-0.5 text-[12px] opacity-80">{t("Kênh", "チャンネル")}</div>
              {props.channels.map(sideItem)}
              <div className="px-2.5 pt-3 pb-0.5 text-[12px] opacity-80">{t("Tin nhắn trực tiếp", "ダイレクトメッセージ")}</div>
              {props.directMessages.map((name) => (
                <div key={name} className="flex h-7 items-center px-2.5 text-[13px] opacity-50">
                  {name}
                </div>
              ))}
            </>
          ) : (
            <>
              <div className="px-2.5 pb-1 text-[14px] font-semibold">Chat</div>
              <div className="px-2.5 pt-2 pb-0.5 text-[12px] opacity-80">{t("Gần đây", "最近")}</div>
              {props.channels.map(sideItem)}
            </>
          )}
        </nav>
        <div className="flex min-w-0 flex-1 flex-col bg-surface">
          <div className="flex h-11 shrink-0 items-center border-b border-line px-5 font-semibold">{label}</div>
          <Messages messages={active.messages} listRef={props.listRef} />
          <div className="shrink-0 px-5 pb-3">
            <div className="flex items-end gap-2 rounded-[8px] border border-line-strong bg-surface p-2">
              <textarea
                ref={props.boxRef}
                rows={2}
                value={draft}
                onChange={(event) => props.onDraft(event.target.value)}
                onKeyDown={onKeyDown}
                placeholder={t(`Nhắn ${channelPrefix}${active.label}`, `${channelPrefix}${active.label} へのメッセージ`)}
                aria-label={t(`Nhắn ${channelPrefix}${active.label}`, `${channelPrefix}${active.label} へのメッセージ`)}
                className="min-w-0 flex-1 resize-none bg-transparent text-[14px] outline-none"
                data-message-box=""
              />
              <button
                type="button"
                disabled={draft.trim() === ""}
                onClick={props.onSend}
                className={classNames("flex h-8 items-center gap-1 rounded-[6px] px-3 text-[13px] font-medium text-white disabled:opacity-40")}
                style={{ backgroundColor: look.send }}
              >
                <SendHorizontal size={14} aria-hidden="true" />
                {t("Gửi", "送信")}
              </button>
            </div>
            <div className="pt-1 text-[11.5px] text-ink-3">{t("Enter để gửi, Shift+Enter xuống dòng", "Enter で送信、Shift+Enter で改行")}</div>
          </div>
        </div>
      </div>
    </section>
  );
}
