// Evaluated in the guard's world on each fresh window object. A click or a submission is
// judged when its dispatch is over (a listener added to the window during the capture
// phase runs after every listener of the bubble phase), so that a page which handles the
// event itself (calls preventDefault) keeps it. What is refused then:
// - in every frame that may not download (a frame off the hosted service), a link with
//   a download attribute: the engine would write its file unasked;
// - a link or form whose navigation replaces the top-level page (no target, _self, _top
//   or _parent in the main frame; _top, or _parent from a child of it, in a frame) and
//   whose address the main frame may not show. The native side hands it to the app,
//   with whether a user's activation is behind it, exactly as a refused request would be.
// Clicks with a modifier key open a new window and take the new-window road instead.
// Missed, and left to the request check: links whose click event a page stops before it
// reaches the window, form.submit() (no submit event), and script navigations.
// Called with the native mayShow(url) and refuse(url, gesture), whether the frame is the main
// frame and whether it may download.
(function (mayShow, refuse, isMain, mayDownload) {
  'use strict';
  const activated = () => { const u = navigator.userActivation; return u ? u.isActive : false; };
  const sameDocument = (url) => {
    if (!url.includes('#')) return false;
    const here = new URL(location.href), there = new URL(url);
    here.hash = ''; there.hash = '';
    return here.href === there.href;
  };

  function effectiveTarget(element, attribute) {
    let target = element.getAttribute(attribute);
    if (target === null) {
      const base = document.querySelector('base[target]');
      target = base ? base.getAttribute('target') : '';
    }
    return target.trim().toLowerCase();
  }

  function replacesTop(target) {
    if (isMain) return target === '' || target === '_self' || target === '_top' || target === '_parent';
    return target === '_top' || (target === '_parent' && window.parent === window.top);
  }

  function linkOf(event) {
    for (const node of event.composedPath()) {
      if (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) {
        return node.hasAttribute('href') ? node : null;
      }
    }
    return null;
  }

  // The engine follows a download attribute only for addresses of the document's own
  // origin (and data: addresses); any other link with one is an ordinary navigation.
  function downloads(link) {
    if (!link.hasAttribute('download')) return false;
    try {
      const url = new URL(link.href);
      return url.protocol === 'data:' || url.origin === location.origin;
    } catch (e) {
      return false;
    }
  }

  function judgeLink(event) {
    if (event.defaultPrevented || event.ctrlKey || event.shiftKey || event.metaKey) return;
    const link = linkOf(event);
    if (link === null) return;
    if (link.hasAttribute('download') && !mayDownload) { event.preventDefault(); return; }
    const url = link.href;
    if (downloads(link) || link.protocol === 'javascript:' || !replacesTop(effectiveTarget(link, 'target'))) return;
    if (sameDocument(url) || mayShow(url)) return;
    event.preventDefault();
    refuse(url, activated());
  }

  function formAddress(form, submitter, method) {
    const own = submitter !== null && submitter.hasAttribute('formaction');
    const url = new URL(own ? submitter.formAction : form.action, document.baseURI);
    if (method !== 'get' || (url.protocol !== 'http:' && url.protocol !== 'https:')) return url.href;
    let data;
    try { data = new FormData(form, submitter); } catch (e) { data = new FormData(form); }
    const fields = [];
    for (const [name, value] of data) fields.push([name, typeof value === 'string' ? value : value.name]);
    url.search = new URLSearchParams(fields).toString();
    return url.href;
  }

  function judgeSubmission(event) {
    const form = event.target;
    if (event.defaultPrevented || !(form instanceof HTMLFormElement)) return;
    const submitter = event.submitter || null;
    const pick = (name) => submitter !== null && submitter.hasAttribute('form' + name)
      ? submitter.getAttribute('form' + name) : form.getAttribute(name);
    const method = (pick('method') || 'get').trim().toLowerCase();
    if (method === 'dialog') return;
    const target = submitter !== null && submitter.hasAttribute('formtarget')
      ? effectiveTarget(submitter, 'formtarget') : effectiveTarget(form, 'target');
    if (!replacesTop(target)) return;
    let url;
    try { url = formAddress(form, submitter, method === 'post' ? 'post' : 'get'); } catch (e) { return; }
    if (url.startsWith('javascript:') || mayShow(url)) return;
    event.preventDefault();
    refuse(url, activated());
  }

  // One judge per event type: added for each dispatch at the capture phase, so it is the
  // window's last listener of the bubble phase. A dispatch stopped early leaves it waiting;
  // the next capture replaces it, and it ignores events other than its own.
  function watch(type, judge) {
    let current = null;
    const atEnd = (event) => {
      if (event !== current) return;
      current = null;
      judge(event);
    };
    window.addEventListener(type, (event) => {
      current = event;
      window.removeEventListener(type, atEnd);
      window.addEventListener(type, atEnd, { once: true });
    }, true);
  }
  watch('click', judgeLink);
  watch('submit', judgeSubmission);
})
