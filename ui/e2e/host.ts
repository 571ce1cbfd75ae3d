// The test host (tests/testhost) as a child process: one JSON object per line each way.

import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { WAIT_LIMIT_MS } from "./patience";

export interface HostOptions {
  ca: string; // the test CA's certificate, the host's only trusted root
  google: string; // the fake Google server's base address
  bus?: string; // the session bus to use in place of the suite's
}

export interface CommandAnswer {
  ok: boolean;
  body: string;
}

type EventHandler = (event: string, payload: string) => void;

export class TestHost {
  readonly root: string;
  readonly dataHome: string;
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly waiting = new Map<number, (answer: Record<string, unknown>) => void>();
  private readonly eventHandlers = new Set<EventHandler>();
  private nextId = 1;
  private stderr = "";
  private exited: Promise<number | null>;

  private constructor(options: HostOptions, ready: (line: Record<string, unknown>) => void) {
    this.root = mkdtempSync(join(tmpdir(), "kalvo-e2e-"));
    const home = join(this.root, "home");
    this.dataHome = join(home, ".local", "share");
    mkdirSync(home, { recursive: true });
    // A data folder of the test's own: the XDG folders inside it, and none of the Windows
    // variables, which would win over them.
    const env: NodeJS.ProcessEnv = {
      PATH: process.env.PATH,
      HOME: home,
      XDG_DATA_HOME: this.dataHome,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_CACHE_HOME: join(home, ".cache"),
      XDG_RUNTIME_DIR: process.env.XDG_RUNTIME_DIR,
      DBUS_SESSION_BUS_ADDRESS: options.bus || process.env.DBUS_SESSION_BUS_ADDRESS,
      LANG: "C.UTF-8",
    };
    for (const key of Object.keys(env)) if (env[key] === undefined) delete env[key];
    this.child = spawn(hostExecutable(), ["--ca", options.ca, "--google", options.google], {
      env,
      stdio: ["pipe", "pipe", "pipe"],
    });
    this.exited = new Promise((resolve) => this.child.on("exit", (code) => resolve(code)));
    this.child.stderr.on("data", (chunk: Buffer) => (this.stderr += chunk.toString()));
    const lines = createInterface({ input: this.child.stdout });
    lines.on("line", (line) => {
      const message = JSON.parse(line) as Record<string, unknown>;
      if ("ready" in message) return ready(message);
      if (typeof message.event === "string") {
        for (const handler of this.eventHandlers) handler(message.event, String(message.payload));
        return;
      }
      const resolve = this.waiting.get(message.id as number);
      if (!resolve) return;
      this.waiting.delete(message.id as number);
      resolve(message);
    });
  }

  // Starts a host over a fresh data folder; it has prepared the storage, as start-up does,
  // once this resolves.
  static start(options: HostOptions): Promise<TestHost> {
    return new Promise((resolve, reject) => {
      const host: TestHost = new TestHost(options, (line) => {
        if (line.ready === true) resolve(host);
        else reject(new Error(`the test host did not start: ${String(line.error)}`));
      });
      host.exited.then((code) => reject(new Error(`the test host ended (${code}): ${host.stderr}`)));
    });
  }

  request(op: string, fields: Record<string, unknown> = {}): Promise<Record<string, unknown>> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, resolve);
      this.exited.then((code) => reject(new Error(`the test host ended (${code}): ${this.stderr}`)));
      this.child.stdin.write(`${JSON.stringify({ ...fields, id, op })}\n`);
    });
  }

  async invoke(command: string, args: string): Promise<CommandAnswer> {
    const answer = await this.request("invoke", { command, args });
    return { ok: answer.ok === true, body: String(answer.body) };
  }

  // The next call of `command` is answered with the error `text`.
  // The browser completes every Google sign-in from now on, consenting or refusing.
  async answerSignIn(consent: boolean): Promise<void> {
    await this.request("signIn", { consent });
  }

  async failNext(command: string, text: string): Promise<void> {
    await this.request("failNext", { command, text });
  }

  async emit(event: string, payload: unknown): Promise<void> {
    await this.request("emit", { event, payload: JSON.stringify(payload) });
  }

  async seedMessage(message: unknown, attachments: unknown[] = []): Promise<void> {
    const answer = await this.request("seedMessage", {
      message: JSON.stringify(message),
      attachments: JSON.stringify(attachments),
    });
    if (answer.error) throw new Error(String(answer.error));
  }

  // Many messages in one batch, without attachments.
  async seedMessages(messages: unknown[]): Promise<void> {
    const answer = await this.request("seedMessages", { messages: JSON.stringify(messages) });
    if (answer.error) throw new Error(String(answer.error));
  }

  // The commands called so far, with their arguments as JSON texts. They may hold passwords:
  // assert on them, never print them.
  async commandLog(): Promise<{ command: string; args: string }[]> {
    return (await this.request("commandLog")).calls as { command: string; args: string }[];
  }

  async windowOps(): Promise<string[]> {
    return (await this.request("windowOps")).ops as string[];
  }

  // The installers the updater asked to start.
  async launches(): Promise<string[]> {
    return (await this.request("launches")).installers as string[];
  }

  // From now on the installer cannot run, as on Linux: the updater starts nothing.
  async installerCannotRun(): Promise<void> {
    await this.request("installerCannotRun");
  }

  // The next call of `command` waits until `release`.
  async holdNext(command: string): Promise<void> {
    await this.request("holdNext", { command });
  }

  // The next call of `command` runs at once, but its answer reaches the page only at `release`.
  async holdAnswerNext(command: string): Promise<void> {
    await this.request("holdAnswerNext", { command });
  }

  // Lets the held call of `command` run, and its held answer go to the page.
  async release(command: string): Promise<void> {
    await this.request("release", { command });
  }

  // The commands whose held answers have come and wait for `release`.
  async heldAnswers(): Promise<string[]> {
    return (await this.request("heldAnswers")).commands as string[];
  }

  // The command that next emits `event` stops once the event is out, until `releaseEvent`.
  async holdAfterEvent(event: string): Promise<void> {
    await this.request("holdAfterEvent", { event });
  }

  async releaseEvent(event: string): Promise<void> {
    await this.request("releaseEvent", { event });
  }

  onEvent(handler: EventHandler): void {
    this.eventHandlers.add(handler);
  }

  async close(): Promise<void> {
    this.child.stdin.end();
    const ended = await Promise.race([
      this.exited,
      new Promise<"late">((resolve) => setTimeout(() => resolve("late"), WAIT_LIMIT_MS).unref()),
    ]);
    if (ended === "late") this.child.kill("SIGKILL");
    rmSync(this.root, { recursive: true, force: true });
  }
}

function hostExecutable(): string {
  const path = process.env.KALVO_TESTHOST;
  if (!path) throw new Error("KALVO_TESTHOST names no test host: run the suite through ctest");
  return path;
}
