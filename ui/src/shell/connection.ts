// Commands, events and channels over a message transport (the program's test WebSocket): invoke resolves
// with the reply's value and rejects with the command's error text; listeners get every event record of
// their name; a channel hands its messages to its handler once each and in sequence order, even when they
// arrive out of order.

export type Incoming =
  | { id: number; ok: boolean; value?: unknown; error?: unknown }
  | { event: string; payload: unknown }
  | { channel: number; seq: number; message: unknown };

export interface Transport {
  label: string;
  send(message: object): void;
  /** Sets the one receiver of program messages. */
  onMessage(receive: (message: Incoming) => void): void;
}

export interface EventRecord<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

export class Channel<T = unknown> {
  /** Set by the connection when the channel is passed to a command. */
  id = -1;
  constructor(public onmessage: (message: T) => void = () => {}) {}
  toJSON(): { channel: number } {
    return { channel: this.id };
  }
}

interface ChannelSlot {
  channel: Channel<unknown>;
  nextSeq: number;
  early: Map<number, unknown>;
}

interface PendingCall {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
  channels: number[];
}

/** The text of a command's rejection: a text as it is, anything else as JSON. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  return JSON.stringify(error ?? null);
}

export class Connection {
  private nextCallId = 1;
  private nextChannelId = 1;
  private readonly calls = new Map<number, PendingCall>();
  private readonly channels = new Map<number, ChannelSlot>();
  private readonly listeners = new Map<string, Set<(record: EventRecord) => void>>();

  constructor(private readonly transport: Transport) {
    transport.onMessage((message) => this.receive(message));
  }

  get label(): string {
    return this.transport.label;
  }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const id = this.nextCallId++;
    const channels = this.registerChannels(args);
    return new Promise<T>((resolve, reject) => {
      this.calls.set(id, { resolve: resolve as (value: unknown) => void, reject, channels });
      this.transport.send({ id, cmd, args });
    });
  }

  listen<T>(event: string, handler: (record: EventRecord<T>) => void): Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const entry = handler as (record: EventRecord) => void;
    set.add(entry);
    return Promise.resolve(() => {
      set.delete(entry);
    });
  }

  private registerChannels(args: Record<string, unknown>): number[] {
    const ids: number[] = [];
    for (const value of Object.values(args)) {
      if (value instanceof Channel) {
        value.id = this.nextChannelId++;
        this.channels.set(value.id, { channel: value, nextSeq: 0, early: new Map() });
        ids.push(value.id);
      }
    }
    return ids;
  }

  private receive(message: Incoming): void {
    if (!message || typeof message !== "object") return;
    if ("ok" in message) this.receiveReply(message);
    else if ("channel" in message) this.receiveChannel(message);
    else if ("event" in message) this.receiveEvent(message);
  }

  private receiveReply(message: { id: number; ok: boolean; value?: unknown; error?: unknown }): void {
    const call = this.calls.get(message.id);
    if (!call) return;
    this.calls.delete(message.id);
    // Every message of a channel comes before the reply of its command: the channel is done.
    for (const id of call.channels) this.channels.delete(id);
    if (message.ok) call.resolve(message.value ?? null);
    else call.reject(errorText(message.error));
  }

  private receiveEvent(message: { event: string; payload: unknown }): void {
    const set = this.listeners.get(message.event);
    if (!set) return;
    for (const handler of [...set]) handler({ event: message.event, payload: message.payload });
  }

  private receiveChannel(message: { channel: number; seq: number; message: unknown }): void {
    const slot = this.channels.get(message.channel);
    if (!slot || message.seq < slot.nextSeq || slot.early.has(message.seq)) return;
    slot.early.set(message.seq, message.message);
    while (slot.early.has(slot.nextSeq)) {
      const next = slot.early.get(slot.nextSeq);
      slot.early.delete(slot.nextSeq);
      slot.nextSeq++;
      slot.channel.onmessage(next);
    }
  }
}
