// Hostile originals for the quote of a reply or a forward, one row per way a body can make the page
// ask for something, shared by the unit run (jsdom), the browser suite (Chromium) and the real
// window's test (WebKit). Every address names what may be asked for: a path starting "/p-" is a
// remote picture, which may load once the reader allowed the message's pictures and never before;
// "/x-" may never be asked for, in any state, and is gone from the quote; "/d-" may never be asked
// for either, but may stay in the quote as data that no property reads as an address (a string in
// a function that fetches nothing, a data attribute).
// Each row also holds one plain remote picture, "/p-sentinel-{row}.png", so that the reader offers
// "Mostrar imagens" for every row and an allowed quote always asks for something.

export interface QuoteCase {
  name: string;
  html: string;
}

// `host`: an origin of the test's own ("http://127.0.0.9:8"), whose host and port the spellings
// rows write differently; `app`: the page's own origin.
export function quote_cases(host: string, app: string): QuoteCase[] {
  const { hostname, port } = new URL(host);
  const at = port ? `:${port}` : "";
  const octets = hostname.split(".").map(Number);
  const number = octets.reduce((sum, octet) => sum * 256 + octet, 0);
  const spellings = [
    `HTTP://${hostname}${at}`,
    `http://${hostname.toUpperCase()}.${at}`,
    `http://0x${octets[0].toString(16)}.0x0.0x0.0x${octets[3].toString(16)}${at}`,
    `http://0${octets[0].toString(8)}.0.0.0${octets[3].toString(8)}${at}`,
    `http://${number}${at}`,
    `http://0x${number.toString(16)}${at}`,
    `http://${octets[0]}.${octets[3]}${at}`,
    `http://%31%32%37.0.0.${octets[3]}${at}`,
    `http:\\\\${hostname}${at}`,
    `http:/${hostname}${at}`,
    `http:${hostname}${at}`,
    `&#104;ttp://${hostname}${at}`,
    `h&#x09;ttp://${hostname}${at}`,
    ` http://${hostname}${at}`,
    `http://user@${hostname}${at}`,
  ];
  const rows: [string, string][] = [
    ["an img src", `<img src="${host}/p-img.png" alt="foto do produto">`],
    ["1x1 pixels", `<img src="${host}/p-pixel.gif" width="1" height="1" style="width:1px;height:1px;border:0"><img src="${host}/p-pixel2.gif" width="0" height="0">`],
    ["hidden pictures", `<img src="${host}/p-hidden.png" style="display:none"><div hidden><img src="${host}/p-hidden2.png"></div><div style="visibility:hidden;opacity:0"><img src="${host}/p-hidden3.png"></div>`],
    ["srcset", `<img srcset="${host}/x-srcset.png 1x, ${host}/x-srcset2.png 2x" alt="s"><img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" srcset="${host}/x-srcset3.png 300w" sizes="300px">`],
    ["picture and source srcset", `<picture><source srcset="${host}/x-source.png" media="(min-width: 1px)"><source src="${host}/x-source2.png"><img src="${host}/p-picture.png" alt="p"></picture>`],
    ["background on table cells", `<table background="${host}/p-table.png"><tr background="${host}/p-tr.png"><td background="${host}/p-td.png">c</td><th background="${host}/p-th.png">h</th></tr></table><p background="${host}/x-p-background.png">p</p>`],
    ["video poster and media", `<video poster="${host}/x-poster.png" src="${host}/x-video.mp4" preload="auto"><source src="${host}/x-video2.mp4"><track src="${host}/x-track.vtt"></video><audio src="${host}/x-audio.mp3" preload="auto"></audio>`],
    ["lazy pictures", `<img loading="lazy" src="${host}/p-lazy.png" data-src="${host}/d-lazy.png"><img decoding="async" fetchpriority="high" src="${host}/p-lazy2.png">`],
    ["a CSS background", `<div style="background:url(${host}/p-bg.png) no-repeat">a</div><div style="background-image:url('${host}/p-bg2.png')">b</div>`],
    ["border-image", `<div style="border:10px solid;border-image:url(&quot;${host}/p-border.png&quot;) 30 round;border-image-source:url(${host}/p-border2.png)">c</div>`],
    ["cursor", `<div style="cursor:url(${host}/p-cursor.cur),auto">d</div>`],
    ["mask", `<div style="-webkit-mask-image:url(${host}/p-mask.png);mask:url(${host}/p-mask2.svg#m);mask-image:url(${host}/p-mask3.png)">e</div>`],
    ["list-style", `<ul style="list-style:url(${host}/p-list.png) disc"><li>f</li></ul><ol style="list-style-image:url('${host}/p-list2.png')"><li style="list-style:url(${host}/p-list3.png)">g</li></ol>`],
    ["custom properties", `<div style="--fundo:url(${host}/p-custom.png);background-image:var(--fundo)">h</div><div style="--i:url('${host}/p-custom2.png');--j:'${host}/d-custom3.png';background:var(--i),image-set(var(--j) 1x)">i</div>`],
    ["image-set", `<div style="background-image:image-set('${host}/d-set.png' 1x, url(${host}/d-set2.png) 2x)">j</div><div style="background-image:-webkit-image-set(url(${host}/d-set3.png) 1x)">k</div><div style="content:image('${host}/d-image.png')">l</div>`],
    ["entities", `<div style="background:u&#114;l(${host}/p-entity.png)">m</div><div style="background:&#x75;&#x72;&#x6c;(&#x27;${host}/p-entity2.png&#x27;)">n</div><img src="&#x68;ttp://${host.slice(7)}/p-entity3.png">`],
    ["escapes", `<div style="background:u\\72l(${host}/p-escaped.png)">o</div><div style="background:\\75 \\72 \\6C (${host}/p-escaped2.png)">p</div><div style="background:URL(${host}/p-escaped3.png)">q</div><div style="background:url(/**/${host}/p-escaped4.png)">r</div>`],
    ["spellings of a host", spellings.map((origin, index) => `<img src="${origin}/p-spelling${index + 1}.png">`).join("")],
    ["relative addresses", `<img src="x-relative.png"><img src="/x-root.png"><img src="./x-dot.png"><div style="background:url(x-relative-bg.png)">s</div><table background="x-table.png"><tr><td style="background-image:url('/x-td.png')">t</td></tr></table><video poster="/x-poster.png"></video>`],
    ["the app's own origin", `<img src="${app}/x-app.png"><div style="background:url(${app}/x-app-bg.png)">u</div><table background="${app}/x-app-table.png"><tr><td>v</td></tr></table>`],
    ["file addresses", `<img src="file:///x-file.png"><div style="background:url(file:///etc/hosts)">w</div><div style="background:url('file:///x-file-bg.png')">x</div><img src="FILE:///x-file2.png">`],
    ["other schemes and cid", `<img src="cid:x-cid@mail"><img src="//${host.slice(7)}/x-scheme-relative.png"><img src="ftp://${host.slice(7)}/x-ftp.png"><img src="blob:${app}/x-blob"><div style="background:url(cid:x-cid2@mail)">y</div>`],
  ];
  return rows.map(([name, html], index) => ({
    name,
    html: `<div><p>Linha ${index + 1}: ${name}</p>${html}<img src="${host}/p-sentinel-${index + 1}.png" alt="sentinela"></div>`,
  }));
}

// What a quote may have asked for: nothing while the pictures are blocked, remote pictures only
// once they are allowed. Answers the addresses among `asked` that break that.
export function unwanted_requests(asked: readonly string[], allowed: boolean): string[] {
  return asked.filter((address) => !(allowed && /\/p-[^/]*$/.test(address.split(/[?#]/)[0])));
}
