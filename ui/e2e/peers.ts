// The mail peers, started by the C++ fixtures through their launcher (tests/support/peers_main).

import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { createInterface, type Interface } from "node:readline";
import { fileURLToPath } from "node:url";

export interface PeerAddresses {
  ca: string;
  imapPort: number;
  imapUser: string;
  imapPassword: string;
  smtpPort: number; // implicit TLS
  smtpUser: string;
  smtpPassword: string;
  google: string;
  manifestUrl: string;
  notifications: boolean; // false when not asked for, or without a session bus
  bus: string; // the session bus address the peers run on
}

// One message aiosmtpd took: the envelope and the DATA as received.
export interface SmtpDelivery {
  mailFrom: string;
  rcptTo: string[];
  data: string;
}

// One notification as the fake notification server received it.
export interface ReceivedNotification {
  id: number;
  summary: string;
  body: string;
  actions: string[]; // key, label, key, label, ...
}

export type ManifestMode = "newer" | "required" | "error" | "garbage";

// A session bus and keyring of the peers' own, so that a file's notification server shares the
// bus with no other file's.
const PRIVATE_SESSION = fileURLToPath(new URL("../../tests/credential_store/with_private_keyring.sh", import.meta.url));

export type PeerName = "imap" | "smtp" | "google" | "updates" | "notifications";

export class Peers {
  private readonly lines: Interface;
  private readonly pending: ((line: string) => void)[] = [];

  private constructor(
    private readonly child: ChildProcessWithoutNullStreams,
    readonly addresses: PeerAddresses,
    lines: Interface,
  ) {
    this.lines = lines;
    this.lines.on("line", (line) => this.pending.shift()?.(line));
  }

  // Only one set of peers on the session bus may run the notification server.
  // With `privateBus`, they run on a session bus of their own (with its own keyring), which the
  // test hosts of the file then use.
  static start(options: { notifications?: boolean; privateBus?: boolean } = {}): Promise<Peers> {
    const path = process.env.KALVO_TEST_PEERS;
    if (!path) throw new Error("KALVO_TEST_PEERS names no launcher: run the suite through ctest");
    const args = options.notifications ? ["--notifications"] : [];
    const child = options.privateBus
      ? spawn(PRIVATE_SESSION, [path, ...args], { stdio: ["pipe", "pipe", "pipe"] })
      : spawn(path, args, { stdio: ["pipe", "pipe", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
    const lines = createInterface({ input: child.stdout });
    return new Promise((resolve, reject) => {
      lines.once("line", (line) => resolve(new Peers(child, JSON.parse(line) as PeerAddresses, lines)));
      child.once("exit", (code) => reject(new Error(`the peers did not start (${code}): ${stderr}`)));
    });
  }

  // Stops one peer; resolves once it is gone.
  stop(name: PeerName): Promise<void> {
    return new Promise((resolve) => {
      this.pending.push(() => resolve());
      this.child.stdin.write(`stop ${name}\n`);
    });
  }

  // Presses a button of the last notification the fake notification server received.
  press(action: string): Promise<string> {
    return new Promise((resolve) => {
      this.pending.push((line) => resolve(line));
      this.child.stdin.write(`press ${action}\n`);
    });
  }

  // The messages aiosmtpd took so far, in order.
  deliveries(): Promise<SmtpDelivery[]> {
    return new Promise((resolve) => {
      this.pending.push((line) => resolve(JSON.parse(line.slice("deliveries ".length)) as SmtpDelivery[]));
      this.child.stdin.write("deliveries\n");
    });
  }

  // How the update server answers its manifest from now on.
  manifest(mode: ManifestMode): Promise<void> {
    return new Promise((resolve, reject) => {
      this.pending.push((line) => (line === `manifest ${mode}` ? resolve() : reject(new Error(line))));
      this.child.stdin.write(`manifest ${mode}\n`);
    });
  }

  // The notifications the fake notification server received so far.
  notifications(): Promise<ReceivedNotification[]> {
    return new Promise((resolve) => {
      this.pending.push((line) => resolve(JSON.parse(line) as ReceivedNotification[]));
      this.child.stdin.write("notifications\n");
    });
  }

  close(): Promise<void> {
    return new Promise((resolve) => {
      if (this.child.exitCode !== null) return resolve();
      this.child.once("exit", () => resolve());
      this.child.stdin.end();
    });
  }
}
