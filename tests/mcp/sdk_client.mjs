// Drives quorl-mcp through the MCP TypeScript SDK's own stdio client, as a
// real assistant host would: connect, list the tools, check every input
// schema with the SDK's validator, and call a tool against a loopback bridge
// started here. Usage: node sdk_client.mjs <path of quorl-mcp>
import assert from 'node:assert/strict';
import net from 'node:net';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';
import Ajv from 'ajv';

const binary = process.argv[2];
const token = 'f'.repeat(48);

// Arguments each schema must take, and arguments it must refuse.
const mixer = Array.from({ length: 8 }, () => ({ hue: 0, saturation: 0, luminance: 0 }));
const revision = { photo_id: 1, expected_revision: 'r1' };
const samples = {
  get_editor_state: { good: [{}, { photo_id: 3 }], bad: [{ photo_id: 0 }, { extra: 1 }] },
  list_photos: { good: [{ offset: 0, limit: 200 }], bad: [{ limit: 201 }, { offset: -1 }] },
  select_photo: { good: [{ photo_id: 1, workspace_id: 'w' }], bad: [{ photo_id: 1 }] },
  get_preview: { good: [{ view: 'source' }, { photo_id: 2, view: 'develop' }], bad: [{ view: 'final' }] },
  apply_edits: {
    good: [
      { ...revision, patch: { exposure: 5, channel_balance: [0, 1, -3], mixer, curves: [[], [], [], []] }, label: 'x' },
      { ...revision, patch: { crop: { x: 0 }, negative: {}, grading: {}, rotation: 3, black_and_white: true } },
    ],
    bad: [
      { ...revision, patch: {} },
      { ...revision, patch: { exposure: 5.5 } },
      { ...revision, patch: { sharpness: 1 } },
      { ...revision, patch: { channel_balance: [0, 0] } },
      { ...revision, patch: { rotation: 1.5 } },
      { ...revision, patch: { exposure: 1 }, label: 'l'.repeat(91) },
      { photo_id: 1, patch: { exposure: 1 } },
    ],
  },
  rotate_photo: { good: [{ ...revision, clockwise: false }], bad: [{ ...revision, clockwise: 'yes' }] },
  get_history: { good: [{}, { photo_id: 9 }], bad: [{ photo_id: 'one' }] },
  restore_history: { good: [{ ...revision, index: 0 }], bad: [{ ...revision, index: -1 }] },
  undo: { good: [revision], bad: [{ photo_id: 1 }] },
  redo: { good: [revision], bad: [{ expected_revision: 'r1' }] },
  apply_preset: { good: [{ ...revision, preset_index: 0 }], bad: [{ ...revision, preset_index: 1.5 }] },
};

// A stand-in editor bridge: records each request line and answers with the
// success form of a small state record.
const received = [];
const answer = { photo_id: 1, revision: 'r2' };
const bridge = net.createServer((socket) => {
  let text = '';
  socket.on('data', (chunk) => {
    text += chunk.toString('utf8');
    const end = text.indexOf('\n');
    if (end < 0) return;
    received.push(text.slice(0, end));
    socket.end(JSON.stringify({
      content: [{ text: JSON.stringify(answer), type: 'text' }],
      isError: false,
      structuredContent: answer,
    }) + '\n');
  });
});
await new Promise((resolve) => bridge.listen(0, '127.0.0.1', resolve));

const transport = new StdioClientTransport({
  command: binary,
  args: [],
  env: { QUORL_BRIDGE_ADDR: `127.0.0.1:${bridge.address().port}`, QUORL_BRIDGE_TOKEN: token },
  stderr: 'pipe',
});
let stderrText = '';
transport.stderr.on('data', (chunk) => { stderrText += chunk.toString('utf8'); });
const client = new Client({ name: 'quorl-sdk-check', version: '1.0.0' });

try {
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: 'quorl-editor', version: '0.1.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.match(client.getInstructions(), /^Use get_editor_state and get_preview before editing\./);

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), Object.keys(samples));
  const lenient = new AjvJsonSchemaValidator();
  const strict = new AjvJsonSchemaValidator(new Ajv({ strict: true, validateSchema: true, allErrors: true }));
  for (const tool of tools) {
    for (const validator of [lenient, strict]) {
      const check = validator.getValidator(tool.inputSchema);
      for (const args of samples[tool.name].good) {
        const outcome = check(args);
        assert.ok(outcome.valid, `${tool.name} refused ${JSON.stringify(args)}: ${outcome.errorMessage}`);
      }
      for (const args of samples[tool.name].bad) {
        assert.ok(!check(args).valid, `${tool.name} took ${JSON.stringify(args)}`);
      }
    }
  }

  const args = { photo_id: 1, expected_revision: 'r1', patch: { exposure: 0.5 }, label: 'Brighter' };
  const result = await client.callTool({ name: 'apply_edits', arguments: args });
  assert.deepEqual(result.structuredContent, answer);
  assert.equal(result.isError, false);
  assert.equal(received.length, 1);
  assert.ok(received[0].startsWith(`{"token":"${token}","name":"apply_edits","arguments":`), received[0]);
  assert.deepEqual(JSON.parse(received[0]), { token, name: 'apply_edits', arguments: args });

  const unknown = await client.callTool({ name: 'export_originals', arguments: {} });
  assert.equal(unknown.isError, true);
  assert.deepEqual(unknown.content, [{ type: 'text', text: 'Unknown editor tool' }]);
  assert.equal(received.length, 1);

  await client.ping();
  await client.close();
  assert.equal(stderrText, '');
  console.log(`quorl-mcp served ${tools.length} tools to the SDK client`);
} catch (error) {
  console.error(error);
  if (stderrText) console.error(`quorl-mcp standard error: ${stderrText}`);
  process.exitCode = 1;
} finally {
  bridge.close();
}
