// An assistant host built on the official MCP TypeScript SDK: it starts
// quorl-mcp exactly as the editor's client configuration says and works
// through the tools of the running editor. The SDK checks every result
// against the protocol's own schemas. Usage: node sdk_host.mjs <configuration>
import assert from 'node:assert/strict';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const server = JSON.parse(process.argv[2]).mcpServers.quorl;
const transport = new StdioClientTransport({
  command: server.command,
  args: server.args,
  env: server.env,
  stderr: 'pipe',
});
let stderrText = '';
transport.stderr.on('data', (chunk) => { stderrText += chunk.toString('utf8'); });
const client = new Client({ name: 'quorl-sdk-host', version: '1.0.0' });

// Width and height from a baseline JPEG's frame header.
function jpegSize(bytes) {
  for (let i = 2; i + 8 < bytes.length;) {
    assert.equal(bytes[i], 0xff);
    const marker = bytes[i + 1];
    if (marker === 0xc0) return [bytes.readUInt16BE(i + 7), bytes.readUInt16BE(i + 5)];
    i += 2 + bytes.readUInt16BE(i + 2);
  }
  throw new Error('no baseline frame header');
}

async function ok(name, args) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, `${name}: ${JSON.stringify(result.content)}`);
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result;
}

try {
  await client.connect(transport);
  const { tools } = await client.listTools();
  assert.equal(tools.length, 11);

  const state = (await ok('get_editor_state', {})).structuredContent;
  assert.equal(state.photo_count, 2);
  const listed = (await ok('list_photos', { limit: 1 })).structuredContent;
  assert.equal(listed.photos.length, 1);
  assert.equal(listed.next_offset, 1);
  await ok('select_photo', { photo_id: 2, workspace_id: state.workspace_id });
  // The editor loads the selected photo's preview on its media worker.
  let photo;
  for (let attempt = 0; attempt < 1500; ++attempt) {
    photo = (await ok('get_editor_state', { photo_id: 2 })).structuredContent.photo;
    if (photo.preview_ready) break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.equal(photo.preview_ready, true);
  const first = photo.revision;

  photo = (await ok('apply_edits', {
    photo_id: 2, expected_revision: first, patch: { contrast: 1.25, grading: { balance: 0.5 } }, label: 'Punchier',
  })).structuredContent;
  assert.equal(photo.edits.contrast, 1.25);
  assert.equal(photo.edits.grading.balance, 0.5);
  assert.notEqual(photo.revision, first);

  const stale = await client.callTool({
    name: 'apply_edits', arguments: { photo_id: 2, expected_revision: first, patch: { contrast: 2 } },
  });
  assert.equal(stale.isError, true);
  assert.match(stale.content[0].text, /^Revision conflict/);

  const preview = await ok('get_preview', { photo_id: 2 });
  assert.equal(preview.content.length, 2);
  assert.equal(preview.content[1].type, 'image');
  assert.equal(preview.content[1].mimeType, 'image/jpeg');
  const size = jpegSize(Buffer.from(preview.content[1].data, 'base64'));
  assert.deepEqual(preview.structuredContent.analysis_dimensions, size);
  assert.deepEqual(size, [427, 640]);
  assert.equal(preview.structuredContent.view, 'develop');

  photo = (await ok('undo', { photo_id: 2, expected_revision: photo.revision })).structuredContent;
  assert.equal(photo.edits.contrast, 1);
  photo = (await ok('redo', { photo_id: 2, expected_revision: photo.revision })).structuredContent;
  const history = (await ok('get_history', { photo_id: 2 })).structuredContent;
  assert.deepEqual(history.steps.map((s) => s.label), ['Original', 'Assistant: Punchier']);
  assert.equal(history.cursor, 1);

  await client.close();
  assert.equal(stderrText, '');
  console.log('the SDK host worked through the running editor');
} catch (error) {
  console.error(error);
  if (stderrText) console.error(`quorl-mcp standard error: ${stderrText}`);
  process.exitCode = 1;
}
