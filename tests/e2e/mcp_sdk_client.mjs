// Drives `brisko mcp` with the protocol's official TypeScript client (StdioClientTransport)
// and prints what it saw as one JSON document: the server's identity, the tool list, the
// results of several tool calls, the raw answers to lines written by hand past the
// client, and how the server process ended once the client closed its input.
//
// node mcp_sdk_client.mjs <sdk install folder> <brisko binary> <repository>
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { pathToFileURL } from "node:url";

const [sdkDir, brisko, repo] = process.argv.slice(2).map((p) => resolve(p));
const require = createRequire(sdkDir + "/");
const load = (name) => import(pathToFileURL(require.resolve(name)).href);
const { Client } = await load("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = await load("@modelcontextprotocol/sdk/client/stdio.js");

const transport = new StdioClientTransport({
  command: brisko,
  args: ["mcp"],
  cwd: repo,
  env: process.env,
  stderr: "pipe",
});
let stderr = "";
transport.stderr.on("data", (d) => (stderr += d));
const client = new Client({ name: "brisko-e2e", version: "1.0.0" });
const clientErrors = [];
client.onerror = (e) => clientErrors.push(String(e?.message ?? e).split("\n")[0]);
await client.connect(transport);

// The same bytes the client reads, kept raw to see answers the client itself never asked for.
const child = transport._process;
let raw = "";
child.stdout.on("data", (d) => (raw += d));

const result = (r) => ({ text: r.content[0].text, isError: r.isError ?? false });
const callTool = async (name, args) => result(await client.callTool({ name, arguments: args }));

const out = {
  server: client.getServerVersion(),
  capabilities: client.getServerCapabilities(),
  tools: (await client.listTools()).tools.map((t) => ({ name: t.name, required: t.inputSchema.required })),
  calls: {
    init: await callTool("brisko_init", { directory: repo }),
    run: await callTool("brisko_run", { directory: repo, parallel: true }),
    status: await callTool("brisko_status", { directory: repo }),
    scan: await callTool("brisko_scan", {}),
    recommend: await callTool("brisko_recommend", { current_tool: "circleci", runs_per_month: 200 }),
    secret: await callTool("brisko_secret_set", { directory: repo, key: "API_KEY", value: "v" }),
    heal: await callTool("brisko_heal", { directory: repo, log: "nothing anyone has seen before" }),
    missing: await callTool("brisko_run", {}),
    unknown: await callTool("brisko_nope", {}),
  },
};

// Lines the client would never send, written past it.
const byHand = [
  '{"jsonrpc":"2.0","id":"h1","method":"tools/call"}',
  "not json",
  '[{"jsonrpc":"2.0","id":"h2","method":"tools/list"}]',
  "   ",
  '{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}}',
  '{"jsonrpc":"2.0","id":"h3","method":"tools/list","pad":"' + "x".repeat(2 << 20) + '"}',
  '{"jsonrpc":"2.0","id":1.50,"method":"ping"}',
];
const seen = raw.length;
child.stdin.write(byHand.join("\n") + "\n");
// The client's own next request is answered after them.
out.after = await callTool("brisko_recommend", {});
out.byHand = raw.slice(seen).split("\n").filter((l) => l !== "").slice(0, byHand.length);

await client.close();
out.exit = { code: child.exitCode, signal: child.signalCode };
out.clientErrors = clientErrors;
out.stderr = stderr;
console.log(JSON.stringify(out));
