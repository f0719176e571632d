/*
 * Holds the HTML that the fake sites serve in the client tests, and declares the converter for
 * NNM-Club text. The constants are UTF-8: RuTor pages go out as they are, NNM-Club pages pass
 * through toWindows1251 first. The RuTor rows cannot take that path, since windows-1251 has no
 * "↑". Row order, titles and seeder counts are part of what the tests expect. The RuTor rows to
 * skip, those lacking a magnet link, a title or a usable size, have 95 to 99 seeders, so one kept
 * by mistake would sort to the top.
 */
#pragma once

#include <string>
#include <string_view>

// Small pages in the markup of the two sites, with the rows the scrapers must keep and skip.
namespace nemra::trackers::test
{

// RuTor search result rows. Kept: "Фильм один" (1.46 GB, 15/3), "Фильм два" (the comments-cell
// shape, 700 MB, seeders "↑ 15", 0/0 from "1 234" and "x"), "Фильм три" (3 kb, 0/7).
inline constexpr std::string_view kRutorRows = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>rutor</title></head><body>
<div id="index"><table width="100%">
<tr class="backgr"><td>Добавлен</td><td colspan="2">Название</td><td>Размер</td><td>Пиры</td></tr>
<tr class="gai"><td>16&nbsp;Май&nbsp;26</td><td colspan = "2"><a class="downgif" href="//d.rutor.info/download/1"><img src="d.gif" alt="D" /></a><a href="magnet:?xt=urn:btih:1111111111111111111111111111111111111111&dn=rutor.info"><img src="m.png" alt="M" /></a>
<a href="/torrent/1/film-odin">  Фильм один / Film One (2020) WEB-DL 1080p | D | </a></td>
<td align="right">1.46&nbsp;GB</td><td align="center"><span class="green"><img src="up.gif" alt="S" />&nbsp;15</span>&nbsp;<img src="down.gif" alt="L" /><span class="red">&nbsp;3</span></td></tr>
<tr class="tum"><td>15&nbsp;Май&nbsp;26</td><td><a class="downgif" href="//d.rutor.info/download/2"><img src="d.gif" alt="D" /></a><a href="magnet:?xt=urn:btih:2222222222222222222222222222222222222222&dn=rutor.info"><img src="m.png" alt="M" /></a>
<a href="/torrent/2/film-dva">Фильм два / Film Two (2019) BDRip 720p | P | </a></td><td align="right">12<img src="com.gif" alt="C" /></td>
<td align="right">700&nbsp;MB</td><td align="center"><span class="green">↑ 15</span><span class="green"></span> <span class="red">x</span></td></tr>
<tr class="gai"><td>14&nbsp;Май&nbsp;26</td><td colspan="2"><a href="magnet:?xt=urn:btih:3333333333333333333333333333333333333333">M</a>
<a href="/torrent/3/film-tri">Фильм три (2018) DVDRip</a></td>
<td align="right">3 kb</td><td><span class="green">&nbsp;1 234</span><span class="red">&nbsp;7</span></td></tr>
<tr class="tum"><td>13&nbsp;Май&nbsp;26</td><td colspan="2"><a class="downgif" href="//d.rutor.info/download/4">D</a>
<a href="/torrent/4/no-magnet">Без магнита (2020) WEB-DL 1080p</a></td>
<td align="right">2.00&nbsp;GB</td><td><span class="green">&nbsp;99</span><span class="red">&nbsp;1</span></td></tr>
<tr class="gai"><td>12&nbsp;Май&nbsp;26</td><td colspan="2"><a href="magnet:?xt=urn:btih:5555555555555555555555555555555555555555">M</a>
<a href="/torrent/5/zero">Нулевой размер (2020)</a></td>
<td align="right">0&nbsp;B</td><td><span class="green">&nbsp;98</span><span class="red">&nbsp;1</span></td></tr>
<tr class="tum"><td>11&nbsp;Май&nbsp;26</td><td colspan="2"><a href="magnet:?xt=urn:btih:6666666666666666666666666666666666666666">M</a>
<a href="/torrent/6/bad-size">Кривой размер (2020)</a></td>
<td align="right">1.46GB</td><td align="right">1.46 GiB</td><td><span class="green">&nbsp;97</span><span class="red">&nbsp;1</span></td></tr>
<tr class="gai"><td>10&nbsp;Май&nbsp;26</td><td colspan="2"><a href="magnet:?xt=urn:btih:7777777777777777777777777777777777777777">M</a>
<a href="/torrent/7/blank">   </a></td>
<td align="right">1&nbsp;GB</td><td><span class="green">&nbsp;96</span><span class="red">&nbsp;1</span></td></tr>
<tr class="gai"><td>09&nbsp;Май&nbsp;26</td><td colspan="2"><a href="magnet:?xt=urn:btih:8888888888888888888888888888888888888888">M</a></td>
<td align="right">1&nbsp;GB</td><td><span class="green">&nbsp;95</span><span class="red">&nbsp;1</span></td></tr>
</table></div>
<table><tr class="other"><td><a href="magnet:?xt=urn:btih:9999999999999999999999999999999999999999">M</a><a href="/torrent/9/x">Не строка поиска</a></td><td>1 GB</td></tr></table>
</body></html>
)html";

// A RuTor page with a result table and no rows.
inline constexpr std::string_view kRutorEmpty = R"html(<html><body><div id="index">
<table width="100%"><tr class="backgr"><td>Добавлен</td><td colspan="2">Название</td><td>Размер</td><td>Пиры</td></tr></table>
</div></body></html>)html";

// NNM-Club tracker.php rows, written in UTF-8 here; the site sends them in windows-1251. Rows
// with a topic and a size: 101 "Фильмы HD", 102 "Аудиокниги", 103 "Наши сериалы",
// 104 "Аниме (HD)", 107 "Музыка (lossless)", 108 "Документальные фильмы", 109 "ТВ шоу".
// Skipped: a row without a topic link, a row with an unreadable size.
inline constexpr std::string_view kNNMRows = R"html(<!DOCTYPE html>
<html><head><meta http-equiv="Content-Type" content="text/html; charset=windows-1251"></head><body>
<table class="forumline" width="100%"><tr><td><a href="viewtopic.php?t=1">Не таблица поиска</a></td><td>2</td><td>3</td><td>4</td><td>5</td><td><u>100</u></td></tr></table>
<table class="forumline tablesorter" width="100%">
<thead><tr><th>&nbsp;</th><th>Forum</th><th>Topic</th><th>Author</th><th>DL</th><th>Size</th><th>S</th><th>L</th><th>R</th><th>Added</th></tr></thead>
<tbody>
<tr class="prow1"><td><img src="i.gif"></td><td><a class="gen" href="tracker.php?f=218&nm=x"> Фильмы HD </a></td>
<td class="genmed"><a class="genmed topictitle" href="viewtopic.php?t=101"><b> Фильм один / Film One (2020) BDRip 1080p </b></a></td>
<td><a class="genmed" href="tracker.php?pid=5">Автор</a></td><td><a href="download.php?id=1">[ <b>DL</b> ]</a></td>
<td class="gensmall"><u> 2147483648 </u> 2 GB</td><td class="seedmed"><b> 15 </b></td><td class="leechmed"><b>2</b></td><td>9</td><td><u>1778998411</u> 17-05-2026</td></tr>
<tr class="prow2"><td></td><td><a class="gen" href="tracker.php?f=1">Аудиокниги</a></td>
<td><a class="topictitle" href="viewtopic.php?t=102">Книга (2020) MP3</a></td><td>a</td><td>dl</td>
<td><u>1000</u> 1 KB</td><td class="seedmed"><b>50</b></td><td class="leechmed"><b>0</b></td><td></td><td></td></tr>
<tr class="prow1"><td></td><td><a class="gen" href="tracker.php?f=2">Наши сериалы</a></td>
<td><a class="topictitle" href="viewtopic.php?t=103">Сериал (2021) S01 WEB-DL 720p</a></td><td>a</td><td>dl</td>
<td><u>734003200</u> 700 MB</td><td class="seedmed"><b>n/a</b></td><td class="leechmed"><b>1</b></td><td></td><td></td></tr>
<tr class="prow2"><td></td><td><a class="gen" href="tracker.php?f=3">Аниме (HD)</a></td>
<td><a class="topictitle" href="viewtopic.php?t=104">Аниме (2022) WEB-DL 1080p</a></td><td>a</td><td>dl</td>
<td><u>5</u> 5 B</td><td class="seedmed"><b>7</b></td><td class="leechmed"></td><td></td><td></td></tr>
<tr class="prow1"><td></td><td><a class="gen" href="tracker.php?f=4">Фильмы HD</a></td>
<td><a class="topictitle" href="download.php?id=105">Без темы</a></td><td>a</td><td>dl</td>
<td><u>100</u></td><td class="seedmed"><b>7</b></td><td class="leechmed"><b>0</b></td><td></td><td></td></tr>
<tr class="prow2"><td></td><td><a class="gen" href="tracker.php?f=4">Фильмы HD</a></td>
<td><a class="topictitle" href="viewtopic.php?t=106">Кривой размер</a></td><td>a</td><td>dl</td>
<td><u>1.5 GB</u></td><td class="seedmed"><b>7</b></td><td class="leechmed"><b>0</b></td><td></td><td></td></tr>
<tr class="prow1"><td></td><td><a class="gen" href="tracker.php?f=5">Музыка (lossless)</a></td>
<td><a class="topictitle" href="viewtopic.php?t=107">Альбом (2020) FLAC</a></td><td>a</td><td>dl</td>
<td><u>300</u></td><td class="seedmed"><b>3</b></td><td class="leechmed"><b>0</b></td><td></td><td></td></tr>
<tr class="prow2"><td></td><td><a class="gen" href="tracker.php?f=6">Документальные фильмы</a></td>
<td><a class="topictitle" href="viewtopic.php?t=108">Ёлки (2010) DVDRip</a></td><td>a</td><td>dl</td>
<td><u>400</u></td><td class="seedmed"><b>4</b></td><td class="leechmed"><b>0</b></td><td></td><td></td></tr>
<tr class="prow1"><td></td><td><a class="gen" href="tracker.php?f=7">ТВ шоу</a></td>
<td><a class="topictitle" href="viewtopic.php?t=109">Шоу (2020) HDTV</a></td><td>a</td><td>dl</td>
<td><u>500</u></td><td class="seedmed"><b>6</b></td><td class="leechmed"><b>0</b></td><td></td><td></td></tr>
</tbody></table></body></html>
)html";

// Topic page with two magnet links, served for topic 5. The first link is the expected result and
// the second, with its all-zero hash, shows up if the wrong one is taken. The first link also has
// a rel attribute before its href, so a scraper cannot rely on href coming first, and follows an
// ordinary download link that must be passed over. Its tracker parameter has percent escapes,
// which the test expects back unchanged.
inline constexpr std::string_view kNNMTopicWithMagnet = R"html(<html><head><meta charset="windows-1251"></head><body>
<table class="forumline"><tr><td class="postbody">Раздача
<a href="download.php?id=1">Скачать</a> <a rel="nofollow" href="magnet:?xt=urn:btih:ABCDEFABCDEFABCDEFABCDEFABCDEFABCDEFABCD&tr=http%3A%2F%2Fbt.example%2Fann">Магнет</a>
<a href="magnet:?xt=urn:btih:0000000000000000000000000000000000000000">второй</a></td></tr></table></body></html>
)html";

// The same layout with the download link but no magnet, served for topic 409969 with a normal
// status. The client therefore has to report the missing link from the content alone and must not
// offer the download link in its place. Adding a magnet link anywhere in this text would break
// that test.
inline constexpr std::string_view kNNMTopicWithoutMagnet = R"html(<html><head><meta charset="windows-1251"></head><body>
<table class="forumline"><tr><td class="postbody">Раздача закрыта <a href="download.php?id=1">Скачать</a></td></tr></table></body></html>
)html";

// UTF-8 text in windows-1251, as the NNM-Club server sends it.
std::string toWindows1251(std::string_view utf8);

} // namespace nemra::trackers::test
