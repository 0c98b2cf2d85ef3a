// The start-up bench's service home page: builds its list as a page script does.
(function () {
  "use strict";
  const names = ["Resize", "Convert", "Compress", "Crop", "Rotate", "Merge", "Split", "Trim"];
  const list = document.getElementById("tools");
  for (const name of names) {
    const item = document.createElement("li");
    item.textContent = name;
    list.appendChild(item);
  }
})();
