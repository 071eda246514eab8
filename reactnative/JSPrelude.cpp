#include "reactnative/JSPrelude.h"

namespace rn {

// Uses the native object `__mq` that the runtime installs:
//   log(level, text), moduleNames(), module(name) -> {methods: [[name, isPromise, argCount]], constants} | null,
//   call(moduleName, methodName, args, resolve?, reject?) (throws TypeError on bad arguments),
//   setTimer(id, ms), atob(s), btoa(s).
// The runtime calls back into __mqEmit(batch), __mqEmitColumns(name, keys, text, runs, rows),
// __mqFireTimer(id) and __mqRunApplication(key, params).
const char* const kJSPrelude = R"JS(
(function (global) {
  'use strict';
  const mq = global.__mq;
  global.global = global;
  global.window = global;

  function format(a) {
    if (typeof a === 'string') return a;
    if (a instanceof Error) return a.stack ? String(a) + '\n' + a.stack : String(a);
    if (typeof a === 'function') return '[Function ' + (a.name || 'anonymous') + ']';
    if (typeof a === 'object' && a !== null) {
      try { const s = JSON.stringify(a); if (s !== undefined) return s; } catch (e) {}
    }
    return String(a);
  }
  function makeLog(level) {
    return function () {
      const parts = [];
      for (let i = 0; i < arguments.length; i++) parts.push(format(arguments[i]));
      mq.log(level, parts.join(' '));
    };
  }
  global.console = {
    log: makeLog('log'), info: makeLog('info'), debug: makeLog('debug'),
    warn: makeLog('warn'), error: makeLog('error'), trace: makeLog('log'),
  };

  // Timers. The native side only reports that an id is due.
  const timers = new Map();
  let nextTimerId = 1;
  function addTimer(fn, ms, args, repeat) {
    if (typeof fn !== 'function') throw new TypeError('Callback must be a function');
    const id = nextTimerId++;
    const delay = Math.max(0, Number(ms) || 0);
    timers.set(id, { fn, args, repeat, delay });
    mq.setTimer(id, delay);
    return id;
  }
  global.setTimeout = function (fn, ms, ...args) { return addTimer(fn, ms, args, false); };
  global.setInterval = function (fn, ms, ...args) { return addTimer(fn, ms, args, true); };
  global.clearTimeout = global.clearInterval = function (id) { timers.delete(id); };
  global.setImmediate = function (fn, ...args) { return addTimer(fn, 0, args, false); };
  global.clearImmediate = global.clearTimeout;
  global.__mqFireTimer = function (id) {
    const t = timers.get(id);
    if (!t) return;
    if (t.repeat) mq.setTimer(id, t.delay); else timers.delete(id);
    t.fn.apply(global, t.args);
  };
  global.queueMicrotask = function (fn) {
    if (typeof fn !== 'function') throw new TypeError('Callback must be a function');
    Promise.resolve().then(fn);
  };
  global.atob = function (s) { return mq.atob(String(s)); };
  global.btoa = function (s) { return mq.btoa(String(s)); };

  // Events: one emitter for the whole host, keyed by event name.
  const listeners = new Map();
  let listenersVersion = 0;  // raised by every change of `listeners`
  const DeviceEventEmitter = {
    addListener(name, fn, context) {
      let set = listeners.get(name);
      if (!set) { set = new Set(); listeners.set(name, set); }
      const entry = { fn, context };
      set.add(entry);
      listenersVersion++;
      return { remove() { if (set.delete(entry)) listenersVersion++; } };
    },
    emit(name, ...args) {
      const set = listeners.get(name);
      if (!set || set.size === 0) return;
      // A listener may add or remove listeners: call those present at the start.
      const entries = set.size === 1 ? [set.values().next().value] : Array.from(set);
      for (let i = 0; i < entries.length; i++) {
        const entry = entries[i];
        try { entry.fn.apply(entry.context, args); }
        catch (e) { reportUncaught(e); }
      }
    },
    removeAllListeners(name) {
      if (name === undefined) listeners.clear(); else listeners.delete(name);
      listenersVersion++;
    },
    listenerCount(name) { const set = listeners.get(name); return set ? set.size : 0; },
  };
  global.DeviceEventEmitter = DeviceEventEmitter;
  // One event from the native side: its listeners are looked up again only
  // after they changed or for another name.
  let seenVersion = -1, seenName, seenSet = null, seenOnly = null;
  function deliver(name, body) {
    if (seenVersion !== listenersVersion || seenName !== name) {
      seenVersion = listenersVersion;
      seenName = name;
      seenSet = listeners.get(name) || null;
      seenOnly = seenSet !== null && seenSet.size === 1 ? seenSet.values().next().value : null;
    }
    if (seenOnly !== null) seenOnly.fn.call(seenOnly.context, body);
    else if (seenSet !== null && seenSet.size > 1) DeviceEventEmitter.emit(name, body);
  }
  function reportUncaught(e) { console.error('Uncaught ' + format(e)); }
  global.__mqEmit = function (batch) {
    for (let i = 0; i < batch.length; i++) {
      try { deliver(batch[i][0], batch[i][1]); }
      catch (e) { reportUncaught(e); }
    }
  };
  // Events in columns: `runs` starts with two numbers per key (where its runs
  // start in `runs`, where its values start in `text`), then each key's runs
  // as pairs (row end, end of the value in `text`). Each body is rebuilt with
  // its keys in order by a function made once per list of keys; a value that
  // holds for several rows is taken out of the text once.
  const columnReaders = new Map();
  function columnReader(keys) {
    const signature = JSON.stringify(keys);
    let read = columnReaders.get(signature);
    if (read) return read;
    let setUp = '', step = '';
    const fields = [];
    for (let j = 0; j < keys.length; j++) {
      setUp += 'let p' + j + ' = c[' + 2 * j + '], t' + j + ' = c[' + (2 * j + 1) + '], n' + j + ' = 0, v' + j + ' = "";\n';
      step += 'if (r === n' + j + ') { n' + j + ' = c[p' + j + ']; const e = c[p' + j + ' + 1]; v' + j +
          ' = t.substring(t' + j + ', e); t' + j + ' = e; p' + j + ' += 2; }\n';
      // A literal "__proto__": v would set the body's prototype; the computed
      // form makes it a key, as JSON.parse does.
      const key = JSON.stringify(String(keys[j]));
      fields.push((keys[j] === '__proto__' ? '[' + key + ']' : key) + ': v' + j);
    }
    // A listener that throws is reported and the next row goes on.
    read = new Function('name', 't', 'c', 'rows', 'deliver', 'report',
        setUp + 'let r = 0;\nwhile (r < rows) {\ntry {\nwhile (r < rows) {\n' + step +
        'const body = {' + fields.join(', ') + '};\nr++;\ndeliver(name, body);\n}\n} catch (e) { report(e); }\n}\n');
    columnReaders.set(signature, read);
    return read;
  }
  global.__mqEmitColumns = function (name, keys, text, runs, rows) {
    columnReader(keys)(name, text, runs, rows, deliver, reportUncaught);
  };

  class NativeEventEmitter {
    constructor(nativeModule) { this._nativeModule = nativeModule; }
    addListener(name, fn, context) {
      const mod = this._nativeModule;
      if (mod && typeof mod.addListener === 'function') mod.addListener(name);
      const sub = DeviceEventEmitter.addListener(name, fn, context);
      let removed = false;
      return {
        remove() {
          if (removed) return;
          removed = true;
          sub.remove();
          if (mod && typeof mod.removeListeners === 'function') mod.removeListeners(1);
        },
      };
    }
    removeAllListeners(name) {
      const count = DeviceEventEmitter.listenerCount(name);
      DeviceEventEmitter.removeAllListeners(name);
      const mod = this._nativeModule;
      if (count > 0 && mod && typeof mod.removeListeners === 'function') mod.removeListeners(count);
    }
    listenerCount(name) { return DeviceEventEmitter.listenerCount(name); }
    emit(name, ...args) { DeviceEventEmitter.emit(name, ...args); }
  }
  global.NativeEventEmitter = NativeEventEmitter;

  // Native modules, made on first use of their name.
  function rejecter(reject) {
    return function (code, message, nativeError) {
      const e = new Error(message);
      e.code = code;
      if (nativeError !== undefined) e.nativeError = nativeError;
      reject(e);
    };
  }
  function buildModule(name) {
    const info = mq.module(name);
    if (!info) return undefined;
    const mod = {};
    for (const [methodName, isPromise] of info.methods) {
      if (isPromise) {
        mod[methodName] = function (...args) {
          let resolve, reject;
          const p = new Promise((a, b) => { resolve = a; reject = b; });
          mq.call(name, methodName, args, resolve, rejecter(reject));
          return p;
        };
      } else {
        mod[methodName] = function (...args) { mq.call(name, methodName, args); };
      }
    }
    const constants = info.constants || {};
    for (const key of Object.keys(constants)) mod[key] = constants[key];
    if (!('getConstants' in mod)) mod.getConstants = function () { return constants; };
    return mod;
  }
  const NativeModules = {};
  for (const name of mq.moduleNames()) {
    Object.defineProperty(NativeModules, name, {
      configurable: true, enumerable: true,
      get() {
        const mod = buildModule(name);
        Object.defineProperty(NativeModules, name, { value: mod, enumerable: true, configurable: true });
        return mod;
      },
    });
  }
  global.NativeModules = NativeModules;

  // Components.
  const components = new Map();
  const AppRegistry = {
    registerComponent(appKey, provider) { components.set(appKey, provider); return appKey; },
    getAppKeys() { return Array.from(components.keys()); },
    runApplication(appKey, params) {
      const provider = components.get(appKey);
      if (!provider) throw new Error('"' + appKey + '" has not been registered.');
      const Component = provider();
      return Component((params && params.initialProps) || {});
    },
  };
  global.AppRegistry = AppRegistry;
  global.__mqRunApplication = function (appKey, params) { AppRegistry.runApplication(appKey, params); };
})(globalThis);
)JS";

}  // namespace rn
