#!/usr/bin/env python3
"""Writes the byte-exact fixtures of the project and template files.

Record: int32 name size (bytes + 1), name, zero byte, int32 type, value.
Records are in alphabetical order of the names, ignoring case.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
INT, BOOL, STRING, STRINGS, INT64 = 1, 2, 5, 7, 9


def record(name, ptype, value):
    raw = name.encode('latin-1')
    out = struct.pack('<i', len(raw) + 1) + raw + b'\0' + struct.pack('<i', ptype)
    if ptype == INT:
        out += struct.pack('<i', value)
    elif ptype == INT64:
        out += struct.pack('<q', value)
    elif ptype == BOOL:
        out += bytes([1 if value else 0])
    elif ptype in (STRING, STRINGS):
        text = value if ptype == STRING else ''.join(line + '\r\n' for line in value)
        data = text.encode('utf-8')
        out += struct.pack('<i', len(data) + 1 if data else 0) + (data + b'\0' if data else b'')
    return out


def stream(params, order=None):
    names = sorted(params, key=str.upper) if order is None else order
    return b''.join(record(n, *params[n]) for n in names)


def settings(main_page_key, **changes):
    p = {
        'IntLinksPath': (STRING, ''), 'IntFileName': (STRING, '{FileName}'),
        'ExtLinksPath': (STRING, ''), 'ExtFileName': (STRING, '{FileName}'),
        'Level': (INT, 1), 'ExtScanDepth': (INT, 1), 'NoUpperFolders': (BOOL, False),
        'OutsideWebsite': (BOOL, True), 'ExternalPages': (BOOL, False),
        'ExternalIgnoreMainPages': (BOOL, True), main_page_key: (BOOL, False),
        'ScanImageLinks': (BOOL, True), 'FirstScanWebsite': (BOOL, False), 'ImageFilter': (INT, 0),
        'MimeTypes': (STRINGS, ['image/gif', 'image/jpeg', 'image/png', 'image/webp']),
        'OtherExts': (STRING, ''), 'ExcFilters': (STRINGS, []), 'MinSize': (INT, 15), 'MaxSize': (INT, 0),
        'MinWidth': (INT, 100), 'MinHeight': (INT, 100), 'IsRestrictiveFilters': (BOOL, False),
        'RestrictiveFilters': (STRINGS, []), 'HighPriorityFilters': (STRINGS, []),
        'ProcessHttp': (BOOL, True), 'ProcessHttps': (BOOL, True), 'RegexList': (STRINGS, []),
        'CustomScript': (STRING, 'x'), 'PageParser': (INT, 258), 'ChromiumInstances': (INT, 3),
        'ChromiumStrictMode': (BOOL, True), 'HandleMultiPage': (BOOL, False),
    }
    for k, v in changes.items():
        p[k] = (p[k][0], v)
    return p


def project(**changes):
    p = {
        'InternalIndex': (INT, 100), 'Title': (STRING, ''), 'DestDir': (STRING, ''),
        'StartingAddresses': (STRINGS, []), 'WorkLinks': (STRINGS, []), 'AllowedPaths': (STRINGS, []),
        'Status': (INT, 0), 'ManualLogin': (BOOL, False), 'LastSelectedFile': (STRING, ''),
        'TotalFileSize': (INT64, 0), 'TotalFileCount': (INT, 0), 'TotalPageSize': (INT64, 0),
        'TotalPageCount': (INT, 0), 'FileCount': (INT, 0), 'RepositoryId': (INT, 0),
        'ReadyToContribute': (BOOL, False),
    }
    p.update(settings('IgnoreMainPage', ExcFilters=['banner', 'thumb']))
    for k, v in changes.items():
        p[k] = (p[k][0], v)
    return p


def write(name, data):
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(data)


write('template_defaults.bin', stream(settings('IgnoreMainPages')))
# A template with every field away from its default (sorted lists in order).
write('template_full.bin', stream(settings(
    'IgnoreMainPages', IntLinksPath='{Domain}\\{UrlPath}', IntFileName='{PageTitle} {AutoNo}',
    ExtLinksPath='ext\\{Domain}', ExtFileName='x{FileName}', Level=2147483647, ExtScanDepth=3,
    NoUpperFolders=True, OutsideWebsite=False, ExternalPages=True, ExternalIgnoreMainPages=False,
    IgnoreMainPages=True, ScanImageLinks=False, FirstScanWebsite=True, ImageFilter=-2,
    MimeTypes=['audio/ogg', 'image/jpeg'], OtherExts='psd,tga', ExcFilters=['ads', 'thumb'],
    MinSize=-1, MaxSize=4096, MinWidth=640, MinHeight=480, IsRestrictiveFilters=True,
    RestrictiveFilters=['/gallery/', ':regex: p\\d+'], HighPriorityFilters=['zeta', 'alpha'],
    ProcessHttp=False, ProcessHttps=False, RegexList=['img=(\\w+)', 'http://x.test/{$1}.jpg'],
    CustomScript='// Straße\r\nparser.parsePageDef();\r\n', PageParser=0x00010100, ChromiumInstances=8,
    ChromiumStrictMode=True, HandleMultiPage=True)))
write('project_new.bin', stream(project()))
write('project_full.bin', stream(project(
    InternalIndex=0x1234ABCD, Title='Cats — Ünïcode', DestDir='/pics/Cats/',
    StartingAddresses=['http://cats.test/gallery/', 'http://cats.test/p[1-3].html'],
    WorkLinks=['http://cats.test/gallery/'], AllowedPaths=['http://cats.test/gallery/'],
    Status=2, ManualLogin=True, LastSelectedFile='/pics/Cats/a.jpg',
    TotalFileSize=0x123456789A, TotalFileCount=7, TotalPageSize=5000000000, TotalPageCount=3,
    FileCount=7, RepositoryId=42, ReadyToContribute=True,
    IntLinksPath='{Domain}\\{UrlPath}', IntFileName='img{AutoNo}', ExtLinksPath='ext',
    ExtFileName='{PageTitle}', Level=2147483647, ExtScanDepth=0, NoUpperFolders=True,
    OutsideWebsite=False, ExternalPages=True, ExternalIgnoreMainPages=False, IgnoreMainPage=True,
    ScanImageLinks=False, FirstScanWebsite=True, ImageFilter=5, MimeTypes=['image/jpeg', 'video/mp4'],
    OtherExts='psd,tga', ExcFilters=[':regex: \\d{3}\\.jpg$', 'banner'], MinSize=0, MaxSize=2048,
    MinWidth=1, MinHeight=2, IsRestrictiveFilters=True, RestrictiveFilters=['gallery'],
    HighPriorityFilters=['hi'], ProcessHttp=False, ProcessHttps=True,
    RegexList=["'(https?://[^']+)'", '{$1}'], CustomScript='parser.parsePageDef();\r\n',
    PageParser=0x00010001, ChromiumInstances=5, ChromiumStrictMode=False, HandleMultiPage=True)))

# An older project file: legacy lists, no "ScanImageLinks", no "FileCount", the
# template's spelling of the main-page key, written under another name.
legacy = project(Title='Old', StartingAddresses=['http://old.test/'], TotalFileCount=0)
for key in ('ScanImageLinks', 'FileCount', 'IgnoreMainPage'):
    del legacy[key]
legacy['IgnoreMainPages'] = (BOOL, True)
legacy['ProcessedUrls'] = (STRINGS, ['http://old.test/', 'http://old.test/a.html'])
legacy['ResumeUrls'] = (STRINGS, ['http://old.test/b.jpg*', 'http://old.test/', '1',
                                  'http://old.test/c.html', 'http://old.test/', '2',
                                  'ImageCount', 'ImageCount', '00000001'])
legacy['ImageFileNames'] = (STRINGS, ['/pics/Old/x.jpg', '/pics/Old/y.jpg'])
legacy['ImageUrls'] = (STRINGS, ['http://old.test/x.jpg', 'http://old.test/y.jpg'])
write('project_legacy.bin', stream(legacy))

# The working files that loading project_legacy.bin leaves beside it.
BOM = b'\xef\xbb\xbf'


def lines(items):
    return BOM + ''.join(item + '\r\n' for item in items).encode('utf-8')


def string_hash(text):
    h = 0
    for ch in text.lower():
        h = (((h << 2) | (h >> 30)) & 0xFFFFFFFF) ^ ord(ch)
    return h - (1 << 32) if h & 0x80000000 else h


write('legacy.plp', lines(['http://old.test/', 'http://old.test/a.html']))
write('legacy.plr', lines(legacy['ResumeUrls'][1]))
write('legacy.plq', lines([]))
files = sorted(zip(legacy['ImageFileNames'][1], legacy['ImageUrls'][1]), key=lambda f: string_hash(f[0]))
write('legacy.plf', lines([line for name, url in files for line in (name, url, '00000000', '00000000')]))

# Queued links are kept in hash order.
queued = ['http://old.test/q1.html', 'http://old.test/gallery/', 'http://www.old.test/z.jpg']
write('work.plq', lines(sorted(queued, key=string_hash)))
