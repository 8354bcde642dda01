/*
 * Maps file extensions to MIME types and back. FillMimeTable builds a list of "extension=type"
 * lines from the built-in types and, if asked, from the system; LoadFromStrings turns such lines
 * into entries plus two hash indexes that hold positions in the entry vector. A lookup lower-cases
 * its key, asks one index and, on a miss, runs BuildCache once before it gives up. Order carries
 * meaning throughout: the first line for an extension wins, and the first extension stored for a
 * type is the one returned for it. TIdThreadSafeMimeTable wraps one table and holds its lock
 * during each forwarded call.
 */
#include "http/IdMimeTable.h"

#include <iterator>
#include <mutex>
#include <utility>

#include "http/IdResourceStringsHTTP.h"
#include "platform/OS.h"
#include "platform/Streams.h"
#include "util/IdException.h"
#include "util/IdGlobal.h"
#include "util/IdTextEncoding.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace portico {

namespace {

// The answer of GetFileMIMEType for a name whose extension is not in the table.
constexpr StringView cUnknownType = u"application/octet-stream";

// In this order: where an extension is listed twice, its first line counts.
constexpr StringView cBuiltInTypes[] = {
    u".nml=animation/narrative", u".aac=audio/mp4", u".aif=audio/x-aiff", u".aifc=audio/x-aiff",
    u".aiff=audio/x-aiff", u".au=audio/basic", u".gsm=audio/x-gsm", u".kar=audio/midi", u".m3u=audio/mpegurl",
    u".m4a=audio/x-mpg", u".mid=audio/midi", u".midi=audio/midi", u".mpega=audio/x-mpg", u".mp2=audio/x-mpg",
    u".mp3=audio/x-mpg", u".mpga=audio/x-mpg", u".m3u=audio/x-mpegurl", u".pls=audio/x-scpls",
    u".qcp=audio/vnd.qcelp", u".ra=audio/x-realaudio", u".ram=audio/x-pn-realaudio",
    u".rm=audio/x-pn-realaudio", u".sd2=audio/x-sd2", u".sid=audio/prs.sid", u".snd=audio/basic",
    u".wav=audio/x-wav", u".wax=audio/x-ms-wax", u".wma=audio/x-ms-wma",
    u".mjf=audio/x-vnd.AudioExplosion.MjuiceMediaFile", u".art=image/x-jg", u".bmp=image/bmp",
    u".cdr=image/x-coreldraw", u".cdt=image/x-coreldrawtemplate", u".cpt=image/x-corelphotopaint",
    u".djv=image/vnd.djvu", u".djvu=image/vnd.djvu", u".gif=image/gif", u".ief=image/ief",
    u".ico=image/x-icon", u".jng=image/x-jng", u".jpg=image/jpeg", u".jpeg=image/jpeg", u".jpe=image/jpeg",
    u".pat=image/x-coreldrawpattern", u".pcx=image/pcx", u".pbm=image/x-portable-bitmap",
    u".pgm=image/x-portable-graymap", u".pict=image/x-pict", u".png=image/x-png",
    u".pnm=image/x-portable-anymap", u".pntg=image/x-macpaint", u".ppm=image/x-portable-pixmap",
    u".psd=image/x-psd", u".qtif=image/x-quicktime", u".ras=image/x-cmu-raster",
    u".rf=image/vnd.rn-realflash", u".rgb=image/x-rgb", u".rp=image/vnd.rn-realpix", u".sgi=image/x-sgi",
    u".svg=image/svg+xml", u".svgz=image/svg+xml", u".targa=image/x-targa", u".tif=image/x-tiff",
    u".wbmp=image/vnd.wap.wbmp", u".webp=image/webp", u".xbm=image/xbm", u".xbm=image/x-xbitmap",
    u".xpm=image/x-xpixmap", u".xwd=image/x-xwindowdump", u".323=text/h323", u".xml=text/xml",
    u".uls=text/iuls", u".txt=text/plain", u".rtx=text/richtext", u".wsc=text/scriptlet",
    u".rt=text/vnd.rn-realtext", u".htt=text/webviewhtml", u".htc=text/x-component", u".vcf=text/x-vcard",
    u".asf=video/x-ms-asf", u".asx=video/x-ms-asf", u".avi=video/x-msvideo", u".dl=video/dl", u".dv=video/dv",
    u".flc=video/flc", u".fli=video/fli", u".gl=video/gl", u".lsf=video/x-la-asf", u".lsx=video/x-la-asf",
    u".mng=video/x-mng", u".mp2=video/mpeg", u".mp3=video/mpeg", u".mp4=video/mpeg", u".mpeg=video/x-mpeg2a",
    u".mpa=video/mpeg", u".mpe=video/mpeg", u".mpg=video/mpeg", u".ogv=video/ogg", u".moov=video/quicktime",
    u".mov=video/quicktime", u".mxu=video/vnd.mpegurl", u".qt=video/quicktime", u".qtc=video/x-qtc",
    u".rv=video/vnd.rn-realvideo", u".ivf=video/x-ivf", u".webm=video/webm", u".wm=video/x-ms-wm",
    u".wmp=video/x-ms-wmp", u".wmv=video/x-ms-wmv", u".wmx=video/x-ms-wmx", u".wvx=video/x-ms-wvx",
    u".rms=video/vnd.rn-realvideo-secure", u".asx=video/x-ms-asf-plugin", u".movie=video/x-sgi-movie",
    u".7z=application/x-7z-compressed", u".a=application/x-archive", u".aab=application/x-authorware-bin",
    u".aam=application/x-authorware-map", u".aas=application/x-authorware-seg", u".abw=application/x-abiword",
    u".ace=application/x-ace-compressed", u".ai=application/postscript", u".alz=application/x-alz-compressed",
    u".ani=application/x-navi-animation", u".arj=application/x-arj", u".asf=application/vnd.ms-asf",
    u".bat=application/x-msdos-program", u".bcpio=application/x-bcpio", u".boz=application/x-bzip2",
    u".bz=application/x-bzip", u".bz2=application/x-bzip2", u".cab=application/vnd.ms-cab-compressed",
    u".cat=application/vnd.ms-pki.seccat", u".ccn=application/x-cnc", u".cco=application/x-cocoa",
    u".cdf=application/x-cdf", u".cer=application/x-x509-ca-cert", u".chm=application/vnd.ms-htmlhelp",
    u".chrt=application/vnd.kde.kchart", u".cil=application/vnd.ms-artgalry", u".class=application/java-vm",
    u".com=application/x-msdos-program", u".clp=application/x-msclip", u".cpio=application/x-cpio",
    u".cpt=application/mac-compactpro", u".cqk=application/x-calquick", u".crd=application/x-mscardfile",
    u".crl=application/pkix-crl", u".csh=application/x-csh", u".dar=application/x-dar",
    u".dbf=application/x-dbase", u".dcr=application/x-director", u".deb=application/x-debian-package",
    u".dir=application/x-director", u".dist=vnd.apple.installer+xml", u".distz=vnd.apple.installer+xml",
    u".dll=application/x-msdos-program", u".dmg=application/x-apple-diskimage", u".doc=application/msword",
    u".dot=application/msword", u".dvi=application/x-dvi", u".dxr=application/x-director",
    u".ebk=application/x-expandedbook", u".eps=application/postscript", u".evy=application/envoy",
    u".exe=application/x-msdos-program", u".fdf=application/vnd.fdf", u".fif=application/fractals",
    u".flm=application/vnd.kde.kivio", u".fml=application/x-file-mirror-list", u".gzip=application/x-gzip",
    u".gnumeric=application/x-gnumeric", u".gtar=application/x-gtar", u".gz=application/x-gzip",
    u".hdf=application/x-hdf", u".hlp=application/winhlp", u".hpf=application/x-icq-hpf",
    u".hqx=application/mac-binhex40", u".hta=application/hta", u".ims=application/vnd.ms-ims",
    u".ins=application/x-internet-signup", u".iii=application/x-iphone", u".iso=application/x-iso9660-image",
    u".jar=application/java-archive", u".karbon=application/vnd.kde.karbon",
    u".kfo=application/vnd.kde.kformula", u".kon=application/vnd.kde.kontour",
    u".kpr=application/vnd.kde.kpresenter", u".kpt=application/vnd.kde.kpresenter",
    u".kwd=application/vnd.kde.kword", u".kwt=application/vnd.kde.kword", u".latex=application/x-latex",
    u".lha=application/x-lzh", u".lcc=application/fastman", u".lrm=application/vnd.ms-lrm",
    u".lz=application/x-lzip", u".lzh=application/x-lzh", u".lzma=application/x-lzma",
    u".lzo=application/x-lzop", u".lzx=application/x-lzx", u".m13=application/x-msmediaview",
    u".m14=application/x-msmediaview", u".mpp=application/vnd.ms-project", u".mvb=application/x-msmediaview",
    u".man=application/x-troff-man", u".mdb=application/x-msaccess", u".me=application/x-troff-me",
    u".ms=application/x-troff-ms", u".msi=application/x-msi", u".mpkg=vnd.apple.installer+xml",
    u".mny=application/x-msmoney", u".nix=application/x-mix-transfer", u".o=application/x-object",
    u".oda=application/oda", u".odb=application/vnd.oasis.opendocument.database",
    u".odc=application/vnd.oasis.opendocument.chart", u".odf=application/vnd.oasis.opendocument.formula",
    u".odg=application/vnd.oasis.opendocument.graphics", u".odi=application/vnd.oasis.opendocument.image",
    u".odm=application/vnd.oasis.opendocument.text-master",
    u".odp=application/vnd.oasis.opendocument.presentation",
    u".ods=application/vnd.oasis.opendocument.spreadsheet", u".ogg=application/ogg",
    u".odt=application/vnd.oasis.opendocument.text",
    u".otg=application/vnd.oasis.opendocument.graphics-template",
    u".oth=application/vnd.oasis.opendocument.text-web",
    u".otp=application/vnd.oasis.opendocument.presentation-template",
    u".ots=application/vnd.oasis.opendocument.spreadsheet-template",
    u".ott=application/vnd.oasis.opendocument.text-template", u".p10=application/pkcs10",
    u".p12=application/x-pkcs12", u".p7b=application/x-pkcs7-certificates", u".p7m=application/pkcs7-mime",
    u".p7r=application/x-pkcs7-certreqresp", u".p7s=application/pkcs7-signature",
    u".package=application/vnd.autopackage", u".pfr=application/font-tdpfr", u".pkg=vnd.apple.installer+xml",
    u".pdf=application/pdf", u".pko=application/vnd.ms-pki.pko", u".pl=application/x-perl",
    u".pnq=application/x-icq-pnq", u".pot=application/mspowerpoint", u".pps=application/mspowerpoint",
    u".ppt=application/mspowerpoint", u".ppz=application/mspowerpoint", u".ps=application/postscript",
    u".pub=application/x-mspublisher", u".qpw=application/x-quattropro",
    u".qtl=application/x-quicktimeplayer", u".rar=application/rar", u".rdf=application/rdf+xml",
    u".rjs=application/vnd.rn-realsystem-rjs", u".rm=application/vnd.rn-realmedia",
    u".rmf=application/vnd.rmf", u".rmp=application/vnd.rn-rn_music_package",
    u".rmx=application/vnd.rn-realsystem-rmx", u".rnx=application/vnd.rn-realplayer",
    u".rpm=application/x-redhat-package-manager", u".rsml=application/vnd.rn-rsml",
    u".rtsp=application/x-rtsp", u".rss=application/rss+xml", u".scm=application/x-icq-scm",
    u".ser=application/java-serialized-object", u".scd=application/x-msschedule",
    u".sda=application/vnd.stardivision.draw", u".sdc=application/vnd.stardivision.calc",
    u".sdd=application/vnd.stardivision.impress", u".sdp=application/x-sdp",
    u".setpay=application/set-payment-initiation", u".setreg=application/set-registration-initiation",
    u".sh=application/x-sh", u".shar=application/x-shar", u".shw=application/presentations",
    u".sit=application/x-stuffit", u".sitx=application/x-stuffitx", u".skd=application/x-koan",
    u".skm=application/x-koan", u".skp=application/x-koan", u".skt=application/x-koan",
    u".smf=application/vnd.stardivision.math", u".smi=application/smil", u".smil=application/smil",
    u".spl=application/futuresplash", u".ssm=application/streamingmedia",
    u".sst=application/vnd.ms-pki.certstore", u".stc=application/vnd.sun.xml.calc.template",
    u".std=application/vnd.sun.xml.draw.template", u".sti=application/vnd.sun.xml.impress.template",
    u".stl=application/vnd.ms-pki.stl", u".stw=application/vnd.sun.xml.writer.template",
    u".svi=application/softvision", u".sv4cpio=application/x-sv4cpio", u".sv4crc=application/x-sv4crc",
    u".swf=application/x-shockwave-flash", u".swf1=application/x-shockwave-flash",
    u".sxc=application/vnd.sun.xml.calc", u".sxi=application/vnd.sun.xml.impress",
    u".sxm=application/vnd.sun.xml.math", u".sxw=application/vnd.sun.xml.writer",
    u".sxg=application/vnd.sun.xml.writer.global", u".t=application/x-troff", u".tar=application/x-tar",
    u".tcl=application/x-tcl", u".tex=application/x-tex", u".texi=application/x-texinfo",
    u".texinfo=application/x-texinfo", u".tbz=application/x-bzip-compressed-tar",
    u".tbz2=application/x-bzip-compressed-tar", u".tgz=application/x-compressed-tar",
    u".tlz=application/x-lzma-compressed-tar", u".tr=application/x-troff", u".trm=application/x-msterminal",
    u".troff=application/x-troff", u".tsp=application/dsptype", u".torrent=application/x-bittorrent",
    u".ttz=application/t-time", u".txz=application/x-xz-compressed-tar",
    u".udeb=application/x-debian-package", u".uin=application/x-icq", u".urls=application/x-url-list",
    u".ustar=application/x-ustar", u".vcd=application/x-cdlink", u".vor=application/vnd.stardivision.writer",
    u".vsl=application/x-cnet-vsl", u".wcm=application/vnd.ms-works", u".wb1=application/x-quattropro",
    u".wb2=application/x-quattropro", u".wb3=application/x-quattropro", u".wdb=application/vnd.ms-works",
    u".wks=application/vnd.ms-works", u".wmd=application/x-ms-wmd", u".wms=application/x-ms-wms",
    u".wmz=application/x-ms-wmz", u".wp5=application/wordperfect5.1", u".wpd=application/wordperfect",
    u".wpl=application/vnd.ms-wpl", u".wps=application/vnd.ms-works", u".wri=application/x-mswrite",
    u".xfdf=application/vnd.adobe.xfdf", u".xls=application/x-msexcel", u".xlb=application/x-msexcel",
    u".xpi=application/x-xpinstall", u".xps=application/vnd.ms-xpsdocument",
    u".xsd=application/vnd.sun.xml.draw", u".xul=application/vnd.mozilla.xul+xml",
    u".z=application/x-compress", u".zoo=application/x-zoo", u".zip=application/x-zip-compressed",
    u".wbmp=image/vnd.wap.wbmp", u".wml=text/vnd.wap.wml", u".wmlc=application/vnd.wap.wmlc",
    u".wmls=text/vnd.wap.wmlscript", u".wmlsc=application/vnd.wap.wmlscriptc", u".asm=text/x-asm",
    u".p=text/x-pascal", u".pas=text/x-pascal", u".cs=text/x-csharp", u".c=text/x-csrc",
    u".c++=text/x-c++src", u".cpp=text/x-c++src", u".cxx=text/x-c++src", u".cc=text/x-c++src",
    u".h=text/x-chdr", u".h++=text/x-c++hdr", u".hpp=text/x-c++hdr", u".hxx=text/x-c++hdr",
    u".hh=text/x-c++hdr", u".java=text/x-java", u".css=text/css", u".js=text/javascript", u".htm=text/html",
    u".html=text/html", u".xhtml=application/xhtml+xml", u".xht=application/xhtml+xml",
    u".rdf=application/rdf+xml", u".rss=application/rss+xml", u".ls=text/javascript",
    u".mocha=text/javascript", u".shtml=server-parsed-html", u".xml=text/xml", u".sgm=text/sgml",
    u".sgml=text/sgml", u".mht=message/rfc822",
};

// Lower case, with the "." in front.
String DottedExt(StringView AExt) {
  // Gives keys one form, so "TXT", ".Txt" and "txt" all become ".txt". An empty extension would
  // become ".", which is why the callers here test for empty first.
  String LExt = IdLowerCase(AExt);
  if (LExt.empty() || LExt[0] != u'.') LExt.insert(0, 1, u'.');
  return LExt;
}

// A type the system registers for an extension replaces the list's first
// line for that extension, or is added.
void SetSystemType(TStrings* AMIMEList, StringView AExt, StringView AType) {
  // An empty type is what RegString returns for a value it could not read, so such extensions keep
  // the type they had.
  if (AExt.empty() || AType.empty()) return;
  // Replacing the first line matters because AddMimeType ignores later duplicates. ".mp3" is built
  // in twice, first as audio and later as video: a system type takes the place of the audio line,
  // and the video line stays in the list without effect.
  AMIMEList->SetValue(DottedExt(AExt), IdLowerCase(AType));
}

// The next word of ALine (blanks are the characters up to the space), taken
// off its front; empty at the end.
StringView NextWord(StringView& ALine) {
  // Any character up to the space counts as a blank, so tabs and a stray carriage return separate
  // words too. From "text/html  html htm" the first call returns "text/html" and leaves "  html
  // htm".
  size_t LStart = 0;
  while (LStart < ALine.size() && ALine[LStart] <= u' ') ++LStart;
  size_t LEnd = LStart;
  while (LEnd < ALine.size() && ALine[LEnd] > u' ') ++LEnd;
  // The word is a view into the caller's text, not a copy, so it is valid only as long as that
  // text. It has to be taken before the front of ALine is cut off.
  const StringView LWord = ALine.substr(LStart, LEnd - LStart);
  ALine.remove_prefix(LEnd);
  return LWord;
}

#ifdef _WIN32
// On Windows wchar_t has 16 bits, as Char has, so the text is viewed in place without conversion.
// The result does not own its characters.
StringView AsString(const wchar_t* AText, size_t ALength) {
  return StringView(reinterpret_cast<const Char*>(AText), ALength);
}

// A string value of the subkey ASubKey of AKey; empty when it cannot be read.
String RegString(HKEY AKey, const wchar_t* ASubKey, const wchar_t* AName) {
  // The registry counts this size in bytes, not characters, hence the divisions by sizeof(wchar_t)
  // below.
  DWORD LSize = 0;
  // With no buffer given the call just reports the size needed; the type filter makes values other
  // than plain strings fail.
  if (::RegGetValueW(AKey, ASubKey, AName, RRF_RT_REG_SZ, nullptr, nullptr, &LSize) != ERROR_SUCCESS) return {};
  // "image/png" with its terminating NUL takes 20 bytes, which makes 10 characters here.
  String LValue(LSize / sizeof(wchar_t), u'\0');
  // The value can change between the two calls. If it has outgrown the buffer, this call fails and
  // the value counts as unreadable.
  if (::RegGetValueW(AKey, ASubKey, AName, RRF_RT_REG_SZ, nullptr, LValue.data(), &LSize) != ERROR_SUCCESS)
    return {};
  // The size counts the terminating NUL.
  LValue.resize(LSize / sizeof(wchar_t));
  while (!LValue.empty() && LValue.back() == u'\0') LValue.pop_back();
  return LValue;
}

// Calls AVisit(name, length) for every subkey of AKey.
template <class F>
void ForEachSubKey(HKEY AKey, F&& AVisit) {
  wchar_t LName[256];  // a key name has at most 255 characters
  for (DWORD i = 0;; ++i) {
    // The length goes in as the buffer's capacity and comes back as the name's length, so it must
    // be reset in each round. Otherwise a short name would leave too little room for a longer one
    // after it, and the walk would end early.
    DWORD LLength = static_cast<DWORD>(std::size(LName));
    // The normal end of the list and a real error both stop the walk here; what was visited before
    // stays in effect.
    if (::RegEnumKeyExW(AKey, i, LName, &LLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return;
    // The name lies in the buffer that the next round overwrites, so AVisit must copy whatever it
    // wants to keep.
    AVisit(const_cast<const wchar_t*>(LName), LLength);
  }
}

// The extensions' own "Content Type" values first; the MIME database's
// "Extension" values come last and so win.
void LoadMimeTypesFromRegistry(TStrings* AMIMEList) {
  ForEachSubKey(HKEY_CLASSES_ROOT, [AMIMEList](const wchar_t* AName, DWORD ALength) {
    // The root also holds keys that are not extensions, such as program identifiers; those do not
    // start with a dot.
    if (AName[0] == L'.')
      SetSystemType(AMIMEList, AsString(AName, ALength), RegString(HKEY_CLASSES_ROOT, AName, L"Content Type"));
  });
  HKEY LDatabase;
  // Without the database the types found in the first pass still stand.
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, L"MIME\\Database\\Content Type", 0, KEY_READ, &LDatabase) != ERROR_SUCCESS)
    return;
  // Closes the key on every way out of the function, including an exception thrown while a subkey
  // is being handled.
  TFinally LClose([LDatabase] { ::RegCloseKey(LDatabase); });
  // The roles are turned round here: the subkey's name is the type and its value is the extension.
  // A subkey "image/png" with the "Extension" value ".png" sets ".png=image/png".
  ForEachSubKey(LDatabase, [AMIMEList, LDatabase](const wchar_t* AName, DWORD ALength) {
    SetSystemType(AMIMEList, RegString(LDatabase, AName, L"Extension"), AsString(AName, ALength));
  });
}
#endif

}  // namespace

// Reads lines made of a type followed by its extensions, the layout of mime.types. Each pair goes
// through SetSystemType, so it overrides the line already in the list, and a later line of the
// file overrides an earlier one.
void LoadMimeTypesFile(TStrings* AMIMEList, const String& AFileName) {
  // A missing file is not an error; the list simply stays as it is.
  if (!FileExists(AFileName)) return;
  TStringList LLines;
  {
    // The inner block closes the file as soon as its text is in memory, before the parsing starts.
    TFileStream LFile(AFileName, fmOpenRead | fmShareDenyWrite);
    LLines.SetText(ReadStringFromStream(LFile, -1, IdTextEncoding_UTF8()));
  }
  for (int32_t i = 0; i < LLines.GetCount(); ++i) {
    StringView LLine = LLines[i];
    const StringView LType = NextWord(LLine);
    // Skips blank lines and lines that are comments from the start.
    if (LType.empty() || LType[0] == u'#') continue;
    // A word that begins with "#" ends the line. "text/html html htm # pages" sets ".html" and
    // ".htm" and ignores the rest; a type without extensions sets nothing.
    for (StringView LExt = NextWord(LLine); !LExt.empty() && LExt[0] != u'#'; LExt = NextWord(LLine))
      SetSystemType(AMIMEList, LExt, LType);
  }
}

void FillMimeTable(TStrings* AMIMEList, bool ALoadFromOS) {
  // Only an empty list is filled, so entries a caller has put there are neither mixed with the
  // built-in types nor overwritten.
  if (!AMIMEList || AMIMEList->GetCount() != 0) return;
  // Add keeps duplicate extensions as separate lines; they are sorted out later, in AddMimeType.
  // The built-in lines must be in place before the system's types, which replace them line by
  // line.
  for (StringView LLine : cBuiltInTypes) AMIMEList->Add(String(LLine));
  if (!ALoadFromOS) return;
#ifdef _WIN32
  LoadMimeTypesFromRegistry(AMIMEList);
#else
  LoadMimeTypesFile(AMIMEList, u"/etc/mime.types");
#endif
}

// --------------------------------------------------------------- TIdMimeTable

void TIdMimeTable::AfterConstruction() {
  // With FAutoFill off the table starts empty, but not for good: the first lookup that misses
  // calls BuildCache and fills it then.
  if (FAutoFill) BuildCache();
}

void TIdMimeTable::BuildCache() {
  // A handler takes the place of the default fill entirely and runs on every call, also when the
  // table already has entries. The default fill runs just for an empty table, so a miss in a
  // filled one does not reload it or discard types added by hand.
  if (OnBuildCache) OnBuildCache(this);
  else if (FEntries.empty()) BuildDefaultCache();
}

// The types go through a text list first because system types can replace lines there, whereas
// AddMimeType refuses an extension it already has. LoadTypesFromOS is read at this moment, so
// changing it later does not alter a table already filled.
void TIdMimeTable::BuildDefaultCache() {
  TStringList LList;
  FillMimeTable(&LList, LoadTypesFromOS);
  LoadFromStrings(&LList, u'=');
}

// Adds one pair unless its extension is already known. ARaiseOnError chooses between an exception
// and silently ignoring an empty extension, an empty type or a duplicate; in each of these cases
// the table is left unchanged.
void TIdMimeTable::AddMimeType(StringView Ext, StringView MIMEType, bool ARaiseOnError) {
  if (Ext.empty()) {
    if (ARaiseOnError) throw EIdException(String(RSMimeExtensionEmpty));
    return;
  }
  if (MIMEType.empty()) {
    if (ARaiseOnError) throw EIdException(String(RSMimeTypeEmpty));
    return;
  }
  String LExt = DottedExt(Ext);
  // The check uses the normalised form, so "HTM" collides with ".htm". The first type given for an
  // extension stays.
  if (FExtIndex.contains(LExt)) {
    if (ARaiseOnError) throw EIdException(String(RSMimeExtensionExists));
    return;
  }
  String LType = IdLowerCase(MIMEType);
  // The position the new entry will get, taken before push_back. Both indexes store positions, so
  // entries must not be removed or reordered without rebuilding the indexes.
  const int32_t LIndex = static_cast<int32_t>(FEntries.size());
  FExtIndex.emplace(LExt, LIndex);
  // In the built-in list ".mp2" and ".mp3" are already audio when their video/mpeg lines come, so
  // those lines are dropped above and ".mp4" becomes the extension for "video/mpeg".
  FTypeIndex.emplace(LType, LIndex);  // kept only for the type's first extension
  // The strings are moved from here, so this has to come after both indexes have taken their
  // copies.
  FEntries.push_back({std::move(LExt), std::move(LType)});
}

// Returns a position in FEntries, or -1 when the key is unknown even after a build. AKey must
// already be in lower case, as the keys of both indexes are.
int32_t TIdMimeTable::Lookup(const std::unordered_map<String, int32_t>& AIndex, const String& AKey) {
  auto LFound = AIndex.find(AKey);
  if (LFound == AIndex.end()) {
    // AIndex refers to one of this table's own maps, so a build that fills the table shows up in
    // it. The search is repeated from scratch because a rebuild can invalidate the earlier
    // iterator. With an OnBuildCache handler set, each miss runs that handler.
    BuildCache();
    LFound = AIndex.find(AKey);
    if (LFound == AIndex.end()) return -1;
  }
  return LFound->second;
}

String TIdMimeTable::GetFileMIMEType(StringView AFileName) {
  // Just the last extension counts: with the built-in types "a.TAR.GZ" is looked up as ".gz" and
  // gives "application/x-gzip". A name without an extension looks up an empty key, which
  // AddMimeType never stores, and so gets the unknown type.
  const int32_t i = Lookup(FExtIndex, IdLowerCase(ExtractFileExt(AFileName)));
  return i < 0 ? String(cUnknownType) : FEntries[i].MIMEType;
}

// The first extension stored for the type, or an empty string. With the built-in types "text/html"
// gives ".htm", which is listed before ".html". The whole text is compared, so a type followed by
// "; charset=utf-8" does not match the plain type.
String TIdMimeTable::GetDefaultFileExt(StringView MIMEType) {
  const int32_t i = Lookup(FTypeIndex, IdLowerCase(MIMEType));
  return i < 0 ? String() : FEntries[i].FileExt;
}

void TIdMimeTable::LoadFromStrings(const TStrings* AStrings, Char MimeSeparator) {
  // All three are cleared together: an index left over from the old entries would point at wrong
  // positions or past the end. The load replaces the table and does not merge with it.
  FEntries.clear();
  FExtIndex.clear();
  FTypeIndex.clear();
  for (int32_t i = 0; i < AStrings->GetCount(); ++i) {
    const StringView LLine = AStrings->Get(i);
    // The first separator splits the line, so any later one belongs to the type. ".htm=text/html"
    // has it at position 4, which gives ".htm" and "text/html". Lines without a separator are
    // skipped.
    const size_t LPos = LLine.find(MimeSeparator);
    // Errors are turned off because duplicates are expected in the built-in list; lines with an
    // empty half are dropped in the same way.
    if (LPos != StringView::npos) AddMimeType(LLine.substr(0, LPos), LLine.substr(LPos + 1), false);
  }
}

// Writes the entries in the order they were added, which keeps the first extension of each type
// first. LoadFromStrings with the same separator then rebuilds the same table, provided no
// extension contains that separator.
void TIdMimeTable::SaveToStrings(TStrings* AStrings, Char MimeSeparator) const {
  AStrings->Clear();
  for (const TEntry& LEntry : FEntries) AStrings->Add(LEntry.FileExt + MimeSeparator + LEntry.MIMEType);
}

// ----------------------------------------------------- TIdThreadSafeMimeTable

TIdThreadSafeMimeTable::TIdThreadSafeMimeTable(bool AutoFill) : FTable(Create<TIdMimeTable>(AutoFill)) {}

// An OnBuildCache handler runs with the lock held, so other threads' lookups wait for it. It is
// passed the inner table, on which it can work directly without taking the lock again.
void TIdThreadSafeMimeTable::BuildCache() {
  std::lock_guard<TIdThreadSafe> LLock(*this);
  FTable->BuildCache();
}

void TIdThreadSafeMimeTable::AddMimeType(StringView Ext, StringView MIMEType, bool ARaiseOnError) {
  // The guard also releases the lock when ARaiseOnError makes the call throw.
  std::lock_guard<TIdThreadSafe> LLock(*this);
  FTable->AddMimeType(Ext, MIMEType, ARaiseOnError);
}

// Even a lookup needs the full lock, since a miss can build the cache and so change the entries
// and both indexes. The result is returned as a string of its own and stays valid after the lock
// is released.
String TIdThreadSafeMimeTable::GetFileMIMEType(StringView AFileName) {
  std::lock_guard<TIdThreadSafe> LLock(*this);
  return FTable->GetFileMIMEType(AFileName);
}

// Can build the cache on a miss as well, so it locks in the same way.
String TIdThreadSafeMimeTable::GetDefaultFileExt(StringView MIMEType) {
  std::lock_guard<TIdThreadSafe> LLock(*this);
  return FTable->GetDefaultFileExt(MIMEType);
}

// Clearing and refilling happen under one lock, so no other thread using these methods sees an
// empty or half-filled table.
void TIdThreadSafeMimeTable::LoadFromStrings(const TStrings* AStrings, Char MimeSeparator) {
  std::lock_guard<TIdThreadSafe> LLock(*this);
  FTable->LoadFromStrings(AStrings, MimeSeparator);
}

// The lock covers the table but not AStrings, which the caller must keep from being used by other
// threads meanwhile.
void TIdThreadSafeMimeTable::SaveToStrings(TStrings* AStrings, Char MimeSeparator) {
  std::lock_guard<TIdThreadSafe> LLock(*this);
  FTable->SaveToStrings(AStrings, MimeSeparator);
}

bool TIdThreadSafeMimeTable::GetLoadTypesFromOS() {
  std::lock_guard<TIdThreadSafe> LLock(*this);
  return FTable->LoadTypesFromOS;
}

// Just stores the setting. It takes effect at the next default fill, so it has to be set before
// the table is first filled.
void TIdThreadSafeMimeTable::SetLoadTypesFromOS(bool AValue) {
  std::lock_guard<TIdThreadSafe> LLock(*this);
  FTable->LoadTypesFromOS = AValue;
}

// Returns a copy of the handler; calling that copy afterwards happens outside the lock.
TNotifyEvent TIdThreadSafeMimeTable::GetOnBuildCache() {
  std::lock_guard<TIdThreadSafe> LLock(*this);
  return FTable->OnBuildCache;
}

// Installing a handler does not run it. It is first called at the next BuildCache, whether asked
// for directly or caused by a lookup that misses.
void TIdThreadSafeMimeTable::SetOnBuildCache(TNotifyEvent AValue) {
  std::lock_guard<TIdThreadSafe> LLock(*this);
  FTable->OnBuildCache = std::move(AValue);
}

// For several steps that must not be interrupted: the lock is still held on return, and the caller
// must release it when done. The returned table stays owned by this object and may be used only
// until that release.
TIdMimeTable* TIdThreadSafeMimeTable::Lock() {
  // The base class has to be named, since a plain Lock() would call this method again without end.
  TIdThreadSafe::Lock();
  return FTable.get();
}

}  // namespace portico
