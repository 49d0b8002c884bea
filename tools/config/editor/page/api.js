// Calls of the editor's server. The session's token is the folder this file
// was loaded from (/s/TOKEN/api.js); every call sends it in a header.
const token = new URL(import.meta.url).pathname.split('/')[2];

async function call(method, path, body) {
  const init = { method, headers: { 'X-Tavu-Token': token } };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const res = await fetch(path, init);
  let data = null;
  try {
    data = await res.json();
  } catch (e) {
    data = { error: 'the server answered ' + res.status };
  }
  return { status: res.status, ok: res.ok, data };
}

export const get = (path) => call('GET', path);
export const post = (path, body) => call('POST', path, body);
