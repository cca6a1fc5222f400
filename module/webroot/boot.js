// Runs first, in the oldest syntax: if the main script cannot load, or an old
// WebView cannot parse it, say so instead of leaving a blank page.
(function () {
    function fail(text) {
        if (window.thornquarryStarted) return;
        var box = document.getElementById('fatal');
        var loading = document.getElementById('loading');
        if (loading) loading.hidden = true;
        if (box && box.hidden) {
            box.textContent = text;
            box.hidden = false;
        }
    }
    window.addEventListener('error', function (event) {
        var target = event.target;
        if (target && target.tagName === 'SCRIPT') {
            fail('The page\'s script (' + target.getAttribute('src') + ') did not load. Reinstall the module.');
        } else if (target === window || !target || !target.tagName) {
            fail('The page\'s script cannot run in this WebView: ' + (event.message || 'unknown error') +
                 '. Update Android System WebView.');
        }
    }, true);
    window.addEventListener('load', function () {
        fail('The page\'s script did not start. Update Android System WebView, or reinstall the module.');
    });
})();
