// A few IMAP commands over TLS for the mail scenarios: put messages into the test server's inbox
// and read back their flags. Trusts the test CA only.

import { readFileSync } from "node:fs";
import { connect, type TLSSocket } from "node:tls";
import { WAIT_LIMIT_MS } from "./patience";

export class ImapClient {
  private buffer = "";
  private waiters: (() => void)[] = [];
  private tag = 0;

  private constructor(private readonly socket: TLSSocket) {
    socket.setEncoding("utf8");
    socket.on("data", (chunk: string) => {
      this.buffer += chunk;
      for (const wake of this.waiters.splice(0)) wake();
    });
  }

  static async open(port: number, ca: string, user: string, password: string): Promise<ImapClient> {
    const socket = connect({ host: "127.0.0.1", port, ca: readFileSync(ca), servername: "localhost" });
    const client = new ImapClient(socket);
    await client.until(/^\* OK/m);
    await client.command(`LOGIN "${user}" "${password}"`);
    return client;
  }

  private async until(pattern: RegExp): Promise<string> {
    const deadline = Date.now() + WAIT_LIMIT_MS;
    for (;;) {
      const match = pattern.exec(this.buffer);
      // Only a whole line: the rest of it may still be on its way.
      const end = match ? this.buffer.indexOf("\n", match.index) : -1;
      if (end >= 0) {
        const text = this.buffer.slice(0, end + 1);
        this.buffer = this.buffer.slice(end + 1);
        return text;
      }
      if (Date.now() > deadline) throw new Error(`IMAP: no ${pattern} in ${this.buffer}`);
      await new Promise<void>((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 200).unref();
      });
    }
  }

  async command(text: string): Promise<string> {
    const tag = `k${++this.tag}`;
    this.socket.write(`${tag} ${text}\r\n`);
    const answer = await this.until(new RegExp(`^${tag} (OK|NO|BAD)`, "m"));
    if (!new RegExp(`^${tag} OK`, "m").test(answer)) throw new Error(`IMAP ${text}: ${answer}`);
    return answer;
  }

  async append(mailbox: string, message: string): Promise<void> {
    const tag = `k${++this.tag}`;
    const bytes = Buffer.byteLength(message);
    this.socket.write(`${tag} APPEND ${mailbox} {${bytes}}\r\n`);
    await this.until(/^\+/m);
    this.socket.write(`${message}\r\n`);
    const answer = await this.until(new RegExp(`^${tag} (OK|NO|BAD)`, "m"));
    if (!answer.includes(`${tag} OK`)) throw new Error(`IMAP APPEND: ${answer}`);
  }

  // The flags of every message of the selected mailbox, by subject line order of the server.
  async flags(): Promise<string> {
    await this.command("SELECT INBOX");
    return this.command("FETCH 1:* (FLAGS BODY.PEEK[HEADER.FIELDS (SUBJECT)])");
  }

  close(): void {
    this.socket.end();
  }
}
