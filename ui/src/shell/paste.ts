// The paste permission: one page-wide value, unknown until asked, shared by every view that reads it.

export interface PasteCommands {
  allowed(): Promise<boolean>;
  allow(): Promise<void>;
  forget(): Promise<void>;
}

export class PastePermission {
  private value: boolean | null = null;
  private asking = false;
  private readonly subscribers = new Set<(allowed: boolean) => void>();

  constructor(private readonly commands: PasteCommands) {}

  get allowed(): boolean {
    return this.value === true;
  }

  /** Adds a subscriber and asks once while the value is unknown; returns the unsubscribe function. */
  subscribe(subscriber: (allowed: boolean) => void): () => void {
    this.subscribers.add(subscriber);
    if (this.value === null && !this.asking) {
      this.asking = true;
      this.commands.allowed().then(
        (allowed) => {
          this.asking = false;
          this.set(allowed === true);
        },
        () => {
          this.asking = false;
        },
      );
    }
    return () => {
      this.subscribers.delete(subscriber);
    };
  }

  async allow(): Promise<void> {
    await this.commands.allow();
    this.set(true);
  }

  async forget(): Promise<void> {
    await this.commands.forget();
    this.set(false);
  }

  private set(allowed: boolean): void {
    this.value = allowed;
    for (const subscriber of [...this.subscribers]) subscriber(allowed);
  }
}
