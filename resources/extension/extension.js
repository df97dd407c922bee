// Page-script extension "pl/ext": builds $plapp (the program's native functions
// and the page events) and $plparser (what a project's custom script uses to
// report the links of a page) on top of the page bridge.
(function () {
  'use strict';
  var ext = window.__plext;
  if (!ext || Object.prototype.hasOwnProperty.call(window, '$plapp')) return;

  // Taken before any page script can replace them.
  var globalEval = window.eval;
  var stringify = JSON.stringify;
  var slice = Array.prototype.slice;
  var setTimer = window.setTimeout.bind(window);
  var consoleError = console.error.bind(console);
  var callbacks = Object.create(null);

  function native(name) {
    return function () {
      try {
        return ext.call.apply(null, [name].concat(slice.call(arguments)));
      } catch (e) {
        return undefined; // arguments that cannot be passed on
      }
    };
  }

  var app = {};
  ['download', 'downloadSetupFile', 'openUrlInExternalBrowser', 'createProject', 'statusText', 'log',
   'showSticker', 'appEventNotify', 'executeJavaScript', 'fileContent', 'fileExists', 'fileUpdateNeeded',
   'fileUpdate', 'getDomainWithoutSuffix', 'sameDomains', 'getGlobalVar', 'setGlobalVar', 'getSessionVar',
   'setSessionVar', 'readData', 'writeData', 'readProjectData', 'writeProjectData', 'createProjectData',
   'getInfo', 'isProcessRunning', 'isProcessAborted'].forEach(function (name) {
    app[name] = native(name);
  });

  // The callback waits in this page for the program's reply; the program only
  // keeps its index.
  var dialogNative = native('browserDialog');
  app.browserDialog = function (text, callback) {
    if (arguments.length !== 2 || typeof text !== 'string' || typeof callback !== 'function') return undefined;
    var index = dialogNative(text, null);
    if (typeof index === 'number') callbacks[index] = callback;
    return undefined;
  };
  ext.onMessage(function (name, args) {
    if (name !== 'browser_dialog' || !args) return;
    var callback = callbacks[args[0]];
    if (typeof callback === 'function') callback.call(undefined, args[1] === true);
  });

  app.kind = '';
  app.showError = function (text) {
    consoleError(String(text));
    app.showSticker(String(text), '');
  };
  app.onContextCreated = function (kind) {
    app.kind = String(kind);
  };
  app.onPageLoad = function (kind) {
    app.kind = String(kind);
    if (app.kind === 'parser') parsePage();
  };

  function isWebUrl(url) {
    return typeof url === 'string' && /^https?:\/\//i.test(url);
  }
  function pageUrl() {
    return String(document.location.href);
  }
  function withoutFragment(url) {
    return String(url).split('#')[0];
  }

  var parser = {};
  // A link as an object {url, ref, tag, filename, parseonly, bypassfilters} or as JSON text.
  parser.download = function (link) {
    if (typeof link === 'string') return app.download(link);
    if (link && typeof link === 'object') return app.download(stringify(link));
    return undefined;
  };
  parser.sameDomains = function (a, b, byLabels) {
    return app.sameDomains(String(a), String(b), byLabels === true);
  };
  parser.isAborted = function () {
    return app.isProcessAborted() === true;
  };
  // The default parse: every picture and every link of the page.
  parser.parsePage = function () {
    var url = pageUrl();
    var images = document.getElementsByTagName('img');
    for (var i = 0; i < images.length; i++) {
      var src = images[i].currentSrc || images[i].src;
      if (isWebUrl(src)) parser.download({url: src, ref: url, tag: 'img'});
    }
    var links = document.getElementsByTagName('a');
    for (var j = 0; j < links.length; j++) {
      var href = withoutFragment(links[j].href);
      if (!isWebUrl(href) || href === withoutFragment(url)) continue;
      var pics = links[j].getElementsByTagName('img');
      var tag = 'a';
      if (pics.length === 1 && parser.sameDomains(href, pics[0].src, true)) tag = 'a:img';
      parser.download({url: href, ref: url, tag: tag});
    }
    reportTagTable(url);
    parser.parsePageDef();
  };
  // The tags and attributes the built-in scanner reads links from besides
  // <a href> and <img src>: a project that moves to the browsers loses none of
  // them. Values are read as written and resolved against the page's base;
  // frames are reported as links here as well as pages to parse below.
  var tagTable = [['area', 'href'], ['bgsound', 'src'], ['body', 'background'], ['form', 'target'],
    ['frame', 'src'], ['iframe', 'src'], ['input', 'src'], ['isindex', 'action'], ['link', 'href'],
    ['meta', 'url'], ['object', 'classid'], ['object', 'codebase'], ['object', 'data'], ['object', 'name'],
    ['object', 'usemap'], ['script', 'src'], ['td', 'background'], ['th', 'background']];
  function resolved(value) {
    try {
      return withoutFragment(new URL(value, document.baseURI).href);
    } catch (e) {
      return '';
    }
  }
  function reportTagTable(url) {
    var seen = Object.create(null);
    for (var i = 0; i < tagTable.length; i++) {
      var name = tagTable[i][0];
      var attr = tagTable[i][1];
      var elements = document.getElementsByTagName(name);
      for (var j = 0; j < elements.length; j++) {
        var value = elements[j].getAttribute(attr);
        if (value === null || value === '') continue;
        var link = resolved(value);
        if (!isWebUrl(link) || seen[name + ' ' + link]) continue;
        seen[name + ' ' + link] = true;
        parser.download({url: link, ref: url, tag: name});
      }
    }
  }
  // What every parse adds: frames as pages to parse, and media sources.
  parser.parsePageDef = function () {
    var url = pageUrl();
    var frames = document.querySelectorAll('iframe[src], frame[src]');
    for (var i = 0; i < frames.length; i++) {
      if (isWebUrl(frames[i].src)) parser.download({url: frames[i].src, ref: url, parseonly: true});
    }
    var media = document.querySelectorAll('video[src], audio[src], source[src], embed[src]');
    for (var j = 0; j < media.length; j++) {
      if (isWebUrl(media[j].src)) parser.download({url: media[j].src, ref: url, tag: media[j].tagName.toLowerCase()});
    }
  };
  // Start Download in a browser tab: a new project for this page.
  parser.doPageAction = function () {
    app.createProject(stringify({usewizard: true, url: pageUrl(), title: String(document.title)}));
  };

  var parsing = false;

  function endParse() {
    parsing = false;
    app.appEventNotify(app.isProcessAborted() === true ? 'process_abort' : 'process_finish', pageUrl());
  }

  function runParser() {
    var result;
    try {
      if (app.isProcessAborted() !== true) result = parser.parsePage();
    } catch (e) {
      app.showError('Javascript ' + e.toString());
    }
    // A custom parsePage may finish later: it returns a promise then.
    if (result && typeof result.then === 'function') {
      result.then(endParse, function (e) {
        app.showError('Javascript ' + String(e));
        endParse();
      });
    } else {
      endParse();
    }
  }

  function parsePage() {
    if (parsing) return;
    parsing = true;
    app.appEventNotify('process_start', pageUrl());
    var text = app.fileContent('_custom_script_');
    if (typeof text === 'string' && text !== '') {
      try {
        globalEval(text);
      } catch (e) {
        if (e instanceof EvalError) {
          // The page forbids eval: the program runs the script in the page,
          // right after this call returns.
          app.executeJavaScript('_custom_script_');
          setTimer(runParser, 50);
          return;
        }
        app.showError('Javascript ' + e.toString());
      }
    }
    runParser();
  }

  function lock(name, value) {
    Object.defineProperty(window, name, {value: value, writable: false, configurable: false, enumerable: false});
  }
  lock('$plapp', app);
  lock('$plparser', parser);
})();
