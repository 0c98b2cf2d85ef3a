// Evaluated on the fresh window object, before any page script, so the built-ins it
// keeps are the originals. It checks the arguments and rejects bad ones itself, with
// the sentences it is given; the native `post` sends the call and settles it when the
// app answers. A DataView is handed over as a Uint8Array over the same bytes (typed
// arrays and ArrayBuffers are read natively); headers become a prototype-less object
// of strings, names lower-cased. Strings are made well-formed here: the native side
// reads them as UTF-8, which would stop at a lone surrogate.
// Called with the native `post` and the three sentences; answers the frozen bridge object.
(function (post, badCommand, badHeaders, unreadablePayload) {
  'use strict';
  const P = Promise, freeze = Object.freeze, create = Object.create, keys = Object.keys;
  const Str = String, apply = Reflect.apply, isView = ArrayBuffer.isView, U8 = Uint8Array;
  const lower = String.prototype.toLowerCase, wellFormed = String.prototype.toWellFormed;
  const includes = String.prototype.includes;
  const view = Object.getOwnPropertyDescriptors(DataView.prototype);
  const viewBuffer = view.buffer.get, viewOffset = view.byteOffset.get, viewLength = view.byteLength.get;
  // Undefined for anything but a typed array, without throwing: a save sends thousands.
  const typedArrayTag = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(U8.prototype), Symbol.toStringTag).get;

  const text = (string) => apply(wellFormed, string, []);

  function bytesOf(payload) {
    if (apply(typedArrayTag, payload, []) !== undefined) return payload;
    return new U8(apply(viewBuffer, payload, []), apply(viewOffset, payload, []), apply(viewLength, payload, []));
  }

  function headersOf(options) {
    const result = create(null);
    const headers = options === undefined || options === null ? undefined : options.headers;
    if (headers === undefined || headers === null) return result;
    if (typeof headers !== 'object' && typeof headers !== 'function') throw 0;
    const names = keys(headers);
    for (let i = 0; i < names.length; i++) {
      const name = text(apply(lower, names[i], []));
      if (apply(includes, name, ['\0'])) throw 0;
      result[name] = text(Str(headers[names[i]]));
    }
    return result;
  }

  const invoke = (cmd, payload, options) => new P((resolve, reject) => {
    if (typeof cmd !== 'string') { reject(badCommand); return; }
    let headers, body;
    try { headers = headersOf(options); } catch (e) { reject(badHeaders); return; }
    try { body = isView(payload) ? bytesOf(payload) : payload; } catch (e) { reject(unreadablePayload); return; }
    post(text(cmd), body, headers, resolve, reject);
  });
  return freeze(create(null, { invoke: { value: freeze(invoke), enumerable: true } }));
})
