// Uncomment the code below and modify it to parse pages your own way.
// It is called for every HTML page that the project parses.
//
//parser.parsePage = function () {
//    var pageUrl = document.location.href;
//    var images = document.getElementsByTagName("img");
//    for (var i = 0; i < images.length; i++) {
//        parser.download({url: images[i].src, ref: pageUrl, tag: "img"});
//    }
//    var links = document.getElementsByTagName("a");
//    for (var j = 0; j < links.length; j++) {
//        var url = links[j].href.split("#")[0];
//        if (!url || url == pageUrl.split("#")[0])
//            continue;
//        var pics = links[j].getElementsByTagName("img");
//        var tag = "a";
//        if (pics.length == 1 && parser.sameDomains(url, pics[0].src, true))
//            tag = "a:img";
//        parser.download({url: url, ref: pageUrl, tag: tag});
//    }
//    parser.parsePageDef();
//};
