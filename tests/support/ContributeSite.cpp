/*
 * Serves the fixture gallery's four pages on a TFixtureHttpServer. Serve registers one exact route
 * per path, and each handler builds its page from a copy of the site's fields taken at that call.
 * Changed fields therefore take effect only after Serve runs again, which replaces the routes. The
 * contribute page holds the form, the hidden fields and the preview slots the dialog looks for, or
 * none of those ids when Elements is false. Its form posts to the answer page, which names the
 * upload endpoint.
 */
#include "ContributeSite.h"

namespace
{

// Every page is sent as HTML with status 200 and Cache-Control no-store, so a page fetched again
// after Serve is rebuilt instead of being taken from a cache.
TFixtureResponse Html(const QByteArray &Body)
{
    return TFixtureResponse::Text(Body, 200, "text/html; charset=utf-8").Header("Cache-Control", "no-store");
}

// Escapes text for use inside an attribute value; a double quote becomes &quot;.
QByteArray Attr(const QString &Text)
{
    return Text.toHtmlEscaped().toUtf8();
}

const char *const Style = "<style>body{font:13px sans-serif;margin:8px;background:#f4f4f0}"
                          "input[type=text],textarea,select{width:100%;box-sizing:border-box}"
                          "img{border:1px solid #889;background:#dde;margin:2px;vertical-align:top}"
                          "p{margin:4px 0}button{margin-right:6px}</style>";

} // namespace

void TContributeSite::Serve(TFixtureHttpServer &Server) const
{
    // The handlers run on the server's thread and capture this copy by value. They never read the
    // original object, which the test may change or destroy later.
    const TContributeSite Site = *this;
    Server.Route(PagePath, [Site](const TFixtureRequest &) {
        QByteArray Page = "<!DOCTYPE html><html><head><title>Gallery - Contribute</title>" +
                          QByteArray(Style) + "</head><body>";
        if (!Site.Elements) {
            Page += "<h3>The gallery is closed today</h3><p>Nothing to fill in here.</p>";
        } else {
            // An empty FormAction falls back to SubmitPath, a path the browser resolves against
            // the page's own host and port.
            const QString Action = Site.FormAction.isEmpty() ? SubmitPath : Site.FormAction;
            Page +=
                "<form id=\"submit_form\" method=\"post\" action=\"" + Attr(Action) +
                "\">"
                "<p>Title <input type=\"text\" id=\"prj_title\" name=\"prj_title\"></p>"
                "<p>Category <select id=\"prj_id_cat\" name=\"prj_id_cat\">"
                "<option value=\"0\">Choose...</option><option value=\"3\">Nature</option>"
                "<option value=\"7\">Travel</option></select></p>"
                "<p>Description<br><textarea id=\"prj_descr\" name=\"prj_descr\" rows=\"2\"></textarea></p>";
            for (const char *Field : {"prj_content", "prj_md5", "prj_file_types", "prj_file_count",
                                      "prj_avg_width", "prj_avg_height", "prj_total_size"})
                Page += "<input type=\"hidden\" id=\"" + QByteArray(Field) + "\" name=\"" +
                        QByteArray(Field) + "\">";
            // A null value leaves the input out entirely; an empty but non-null value yields the
            // input with an empty value.
            for (const auto &[Id, Value] :
                 {std::pair{"form_width", Site.FormWidth}, {"form_height", Site.FormHeight}})
                if (!Value.isNull())
                    Page +=
                        "<input type=\"hidden\" id=\"" + QByteArray(Id) + "\" value=\"" + Attr(Value) + "\">";
            Page += "<p>";
            // Slot ids start at preview_image_1. A Slots value of 0 or less leaves the paragraph
            // empty.
            for (int i = 1; i <= Site.Slots; ++i)
                Page += "<img id=\"preview_image_" + QByteArray::number(i) +
                        "\" width=\"96\" height=\"96\" alt=\"\">";
            Page += "</p><p><a href=\"#\" id=\"btn_remake\">Other pictures</a> &middot; "
                    "<a id=\"help\" href=\"" +
                    HelpPath.toUtf8() +
                    "\" target=\"_blank\">Help</a></p>"
                    "<p><button type=\"button\" id=\"btn_submit\">Submit</button>"
                    "<button type=\"button\" id=\"btn_close\">Close</button></p></form>";
        }
        // The script runs inside a load handler, after the elements exist. An empty PageScript
        // adds no script element, whether or not Elements is set.
        if (!Site.PageScript.isEmpty())
            Page +=
                "<script>window.addEventListener('load', function () {" + Site.PageScript + "});</script>";
        return Html(Page + "</body></html>");
    });
    Server.Route(SubmitPath, [Site](const TFixtureRequest &) {
        QByteArray Page = "<!DOCTYPE html><html><head><title>Gallery - Thank you</title>" +
                          QByteArray(Style) + "</head><body><p>Thank you.</p>";
        // prj_id is left out when AnswerId is null, while upload_images_url is always present.
        if (!Site.AnswerId.isNull())
            Page += "<input type=\"hidden\" id=\"prj_id\" value=\"" + Attr(Site.AnswerId) + "\">";
        Page += "<input type=\"hidden\" id=\"upload_images_url\" value=\"" +
                Attr(Site.UploadUrl.isEmpty() ? UploadPath : Site.UploadUrl) + "\">";
        return Html(Page + "<button type=\"button\" id=\"btn_close\">Close</button></body></html>");
    });
    Server.Route(UploadPath, [](const TFixtureRequest &) {
        return Html("<!DOCTYPE html><html><head><title>Gallery - Uploaded</title></head><body>"
                    "<p id=\"done\">Pictures received.</p>"
                    "<button type=\"button\" id=\"btn_close\">Close</button></body></html>");
    });
    Server.Route(HelpPath, [](const TFixtureRequest &) {
        return Html("<html><head><title>Help</title></head><body>help</body></html>");
    });
}
