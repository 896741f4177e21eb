<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>Boxes</name>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>未知错误</source>
        <translation>Unknown error</translation>
    </message>
</context>
<context>
    <name>Brand</name>
    <message>
        <source>鸦鸣地图客户采集系统</source>
        <translation>Corvid Map Lead Collector</translation>
    </message>
    <message>
        <source>鸦鸣软件</source>
        <translation>Corvid Software</translation>
    </message>
    <message>
        <source>邮箱：sales@corvid-soft.example</source>
        <translation>E-mail: sales@corvid-soft.example</translation>
    </message>
</context>
<context>
    <name>Collect</name>
    <message>
        <source>缺少页面脚本库：找不到 %1</source>
        <translation>The page script library is missing: %1 not found</translation>
    </message>
    <message>
        <source>过滤没有电话的数据：</source>
        <translation>Skipped, no phone: </translation>
    </message>
    <message>
        <source>过滤没有网址的数据：</source>
        <translation>Skipped, no website: </translation>
    </message>
    <message>
        <source>去重：</source>
        <translation>Duplicate: </translation>
    </message>
    <message>
        <source>保存失败，本页%1条数据未保存：</source>
        <translation>Not saved: the %1 records of this page were not stored: </translation>
    </message>
</context>
<context>
    <name>Corvid</name>
    <message>
        <source>数据服务器出错：</source>
        <translation>Data server error: </translation>
    </message>
    <message>
        <source>邮箱域名检查：</source>
        <translation>E-mail domain check: </translation>
    </message>
    <message>
        <source>保存邮箱检查结果出错：</source>
        <translation>Could not save the e-mail check results: </translation>
    </message>
</context>
<context>
    <name>Domain</name>
    <message>
        <source>无法连接数据服务器：</source>
        <translation>Cannot connect to the data server: </translation>
    </message>
    <message>
        <source>无法打开数据文件：</source>
        <translation>Cannot open the data file: </translation>
    </message>
</context>
<context>
    <name>EmailPass</name>
    <message>
        <source>请先打开浏览器采集数据，完了再采集邮箱</source>
        <translation>Open the browser and collect some records first, then collect e-mails</translation>
    </message>
    <message>
        <source>采集完成</source>
        <translation>Collection finished</translation>
    </message>
    <message>
        <source>未知错误</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>正在采集：</source>
        <translation>Collecting: </translation>
    </message>
    <message>
        <source>保存邮箱出错：</source>
        <translation>Could not save the e-mails: </translation>
    </message>
    <message>
        <source>DNS 服务器“%1”写得不对：应为 地址[:端口]</source>
        <translation>DNS server &quot;%1&quot; is not written right: use address[:port]</translation>
    </message>
    <message>
        <source>DNS 服务器“%1”不是 IP 地址（写法：地址[:端口]，IPv6 加方括号）</source>
        <translation>DNS server &quot;%1&quot; is not an IP address (write address[:port], IPv6 in square brackets)</translation>
    </message>
    <message>
        <source>DNS 服务器“%1”的端口不对：应为 1 到 65535</source>
        <translation>DNS server &quot;%1&quot; has a wrong port: use 1 to 65535</translation>
    </message>
    <message>
        <source>DNS 查询无法开始：%1</source>
        <translation>DNS lookups cannot start: %1</translation>
    </message>
    <message>
        <source>DNS 服务器“%1”无法使用：%2</source>
        <translation>DNS server &quot;%1&quot; cannot be used: %2</translation>
    </message>
</context>
<context>
    <name>ExportKind</name>
    <message>
        <source>邮箱</source>
        <translation>e-mails</translation>
    </message>
    <message>
        <source>网址</source>
        <translation>websites</translation>
    </message>
    <message>
        <source>电话</source>
        <translation>phones</translation>
    </message>
    <message>
        <source>全部数据</source>
        <translation>all records</translation>
    </message>
</context>
<context>
    <name>ExportPanel</name>
    <message>
        <source>Excel 工作簿 (*.xlsx)</source>
        <translation>Excel workbook (*.xlsx)</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV file (*.csv)</translation>
    </message>
    <message>
        <source>文本文件 (*.txt)</source>
        <translation>Text file (*.txt)</translation>
    </message>
    <message>
        <source>已从 %1 条记录中导出 %2 个%3（已去除空值和重复）到：
%4</source>
        <translation>Exported %2 %3 from %1 records (blanks and repeats removed) to:
%4</translation>
    </message>
    <message>
        <source>已导出 %1 条记录到：
%2</source>
        <translation>Exported %1 records to:
%2</translation>
    </message>
    <message>
        <source>导出文件</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>导出到Excel(全部)</source>
        <translation>Excel (all)</translation>
    </message>
    <message>
        <source>导出到CSV(全部)</source>
        <translation>CSV (all)</translation>
    </message>
    <message>
        <source>导出到txt(全部)</source>
        <translation>Text (all)</translation>
    </message>
    <message>
        <source>导出邮箱到txt</source>
        <translation>E-mails to text</translation>
    </message>
    <message>
        <source>导出网址到txt</source>
        <translation>Websites to text</translation>
    </message>
    <message>
        <source>导出电话到txt</source>
        <translation>Phones to text</translation>
    </message>
    <message>
        <source>执行</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>客户数据_%1_%2.%3</source>
        <translation>Customers_%1_%2.%3</translation>
    </message>
    <message>
        <source>正在导出，请稍候…</source>
        <translation>Exporting, please wait…</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>导出已取消，没有生成文件。</source>
        <translation>Export cancelled; no file was written.</translation>
    </message>
</context>
<context>
    <name>Exporter</name>
    <message>
        <source>编号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>客户公司名称</source>
        <translation>Company</translation>
    </message>
    <message>
        <source>标签</source>
        <translation>Label</translation>
    </message>
    <message>
        <source>电话</source>
        <translation>Phone</translation>
    </message>
    <message>
        <source>网址 (双击打开)</source>
        <translation>Website</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>邮箱</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>评分</source>
        <translation>Rating</translation>
    </message>
    <message>
        <source>评论数</source>
        <translation>Reviews</translation>
    </message>
    <message>
        <source>纬度</source>
        <translation>Latitude</translation>
    </message>
    <message>
        <source>经度</source>
        <translation>Longitude</translation>
    </message>
    <message>
        <source>类别</source>
        <translation>Category</translation>
    </message>
    <message>
        <source>价格</source>
        <translation>Price</translation>
    </message>
    <message>
        <source>营业状态</source>
        <translation>Business status</translation>
    </message>
    <message>
        <source>地点ID</source>
        <translation>Place ID</translation>
    </message>
    <message>
        <source>地图链接</source>
        <translation>Map link</translation>
    </message>
    <message>
        <source>搜索词</source>
        <translation>Search term</translation>
    </message>
    <message>
        <source>采集时间</source>
        <translation>Collected at</translation>
    </message>
    <message>
        <source>邮箱状态</source>
        <translation>E-mail status</translation>
    </message>
    <message>
        <source>邮箱标签</source>
        <translation>E-mail labels</translation>
    </message>
    <message>
        <source>这是记录库文件本身，不能用导出文件覆盖</source>
        <translation>This is the record store itself; an export cannot overwrite it</translation>
    </message>
    <message>
        <source>导出失败，无法写入文件 %1：%2</source>
        <translation>Export failed: cannot write %1: %2</translation>
    </message>
    <message>
        <source>导出失败，无法读取记录库 %1：%2</source>
        <translation>Export failed: cannot read the record store %1: %2</translation>
    </message>
    <message>
        <source>导出失败，读取记录时出错：%1</source>
        <translation>Export failed while reading the records: %1</translation>
    </message>
    <message>
        <source>同名的文件夹已存在</source>
        <translation>a folder of that name exists</translation>
    </message>
</context>
<context>
    <name>MailCheckWord</name>
    <message>
        <source>角色邮箱</source>
        <translation>role address</translation>
    </message>
    <message>
        <source>免费邮箱</source>
        <translation>free mail</translation>
    </message>
    <message>
        <source>一次性邮箱</source>
        <translation>disposable</translation>
    </message>
    <message>
        <source>占位地址</source>
        <translation>placeholder</translation>
    </message>
    <message>
        <source>错误跟踪地址</source>
        <translation>error tracker</translation>
    </message>
    <message>
        <source>文件名</source>
        <translation>file name</translation>
    </message>
    <message>
        <source>域名格式不对</source>
        <translation>malformed domain</translation>
    </message>
    <message>
        <source>可投递</source>
        <translation>deliverable</translation>
    </message>
    <message>
        <source>无邮件服务器</source>
        <translation>no mail server</translation>
    </message>
    <message>
        <source>域名不存在</source>
        <translation>no such domain</translation>
    </message>
    <message>
        <source>未验证</source>
        <translation>unverified</translation>
    </message>
    <message>
        <source>无效</source>
        <translation>invalid</translation>
    </message>
</context>
<context>
    <name>RecordStore</name>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>未检查</source>
        <translation>not checked</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>（%1）</source>
        <translation> (%1)</translation>
    </message>
    <message>
        <source>类别：</source>
        <translation>Category: </translation>
    </message>
    <message>
        <source>坐标：</source>
        <translation>Coordinates: </translation>
    </message>
    <message>
        <source>营业状态：</source>
        <translation>Business status: </translation>
    </message>
    <message>
        <source>搜索词：</source>
        <translation>Search term: </translation>
    </message>
    <message>
        <source>编号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>客户公司名称</source>
        <translation>Company</translation>
    </message>
    <message>
        <source>标签</source>
        <translation>Label</translation>
    </message>
    <message>
        <source>电话</source>
        <translation>Phone</translation>
    </message>
    <message>
        <source>网址 (双击打开)</source>
        <translation>Website (double-click)</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>邮箱</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>评分</source>
        <translation>Rating</translation>
    </message>
    <message>
        <source>评论数</source>
        <translation>Reviews</translation>
    </message>
    <message>
        <source>待采集数据：%1条</source>
        <translation>Waiting to be collected: %1</translation>
    </message>
    <message>
        <source>营业时间</source>
        <translation>Opening hours</translation>
    </message>
    <message>
        <source>评分分布</source>
        <translation>Ratings by star</translation>
    </message>
    <message>
        <source>业主</source>
        <translation>Owner</translation>
    </message>
    <message>
        <source>邮编</source>
        <translation>Postal code</translation>
    </message>
    <message>
        <source>城市</source>
        <translation>City</translation>
    </message>
    <message>
        <source>国家</source>
        <translation>Country</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>无法写入设置文件 %1</source>
        <translation>Cannot write the settings file %1</translation>
    </message>
    <message>
        <source>“%1”不是有效的整数</source>
        <translation>&quot;%1&quot; is not a whole number</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>Corvid浏览器 (请确保你的电脑能访问谷歌地图)</source>
        <translation>Corvid browser (make sure this computer can reach Google Maps)</translation>
    </message>
    <message>
        <source>进入map</source>
        <translation>Open map</translation>
    </message>
    <message>
        <source>自动采集数据</source>
        <translation>Collect automatically</translation>
    </message>
    <message>
        <source>自动翻页</source>
        <translation>Turn pages</translation>
    </message>
    <message>
        <source>前进</source>
        <translation>Forward</translation>
    </message>
    <message>
        <source>后退</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Reload</translation>
    </message>
    <message>
        <source>traffic check：地图服务要求在采集浏览器中完成验证，自动翻页等新的搜索结果到来再继续（%1）</source>
        <translation>traffic check: the map service wants a check done in the collector browser; page turning resumes with the next search results (%1)</translation>
    </message>
    <message>
        <source>consent wall：地图服务要求先在采集浏览器中做出选择，这一页没有保存（%1）</source>
        <translation>consent wall: the map service wants a choice made in the collector browser first; this page was not saved (%1)</translation>
    </message>
    <message>
        <source>这一页没有保存：%1</source>
        <translation>This page was not saved: %1</translation>
    </message>
</context>
<context>
    <name>TForm2</name>
    <message>
        <source>过滤</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>不要没有电话的数据</source>
        <translation>Skip without phone</translation>
    </message>
    <message>
        <source>不要没有网址的数据</source>
        <translation>Skip without website</translation>
    </message>
    <message>
        <source>网址相同去重</source>
        <translation>Duplicate if same website</translation>
    </message>
    <message>
        <source>标题和地址相同去重</source>
        <translation>Duplicate if same name and address</translation>
    </message>
    <message>
        <source>打开浏览器</source>
        <translation>Open browser</translation>
    </message>
    <message>
        <source>参数设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>采集邮箱</source>
        <translation>Collect e-mails</translation>
    </message>
    <message>
        <source>清空数据</source>
        <translation>Clear data</translation>
    </message>
    <message>
        <source>成功采集条数：</source>
        <translation>Records collected:</translation>
    </message>
    <message>
        <source>鸦鸣软件有限公司</source>
        <translation>Corvid Software Ltd.</translation>
    </message>
    <message>
        <source>服务热线：010-0000-0000</source>
        <translation>Hotline: 010-0000-0000</translation>
    </message>
    <message>
        <source>停止采集</source>
        <translation>Stop</translation>
    </message>
</context>
<context>
    <name>TForm5</name>
    <message>
        <source>参数设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>设置代理</source>
        <translation>Proxy</translation>
    </message>
    <message>
        <source>代理服务器(或IP)</source>
        <translation>Proxy server / IP</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>使用以上设置</source>
        <translation>Use this proxy</translation>
    </message>
    <message>
        <source>不使用以上设置</source>
        <translation>Do not use it</translation>
    </message>
    <message>
        <source>注：翻墙之后如果软件能打开谷歌地图，仍然采集不到数据，则需要设置代理服务器（或IP）和端口</source>
        <translation>Note: if Google Maps opens in the program but no records are collected, set the proxy server (or IP) and port here.</translation>
    </message>
    <message>
        <source>如何知道IP和端口</source>
        <translation>How do I find the IP and port?</translation>
    </message>
    <message>
        <source>软件使用手册</source>
        <translation>User manual</translation>
    </message>
    <message>
        <source>快速采集邮箱</source>
        <translation>Fast e-mail collection</translation>
    </message>
    <message>
        <source>界面语言</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>中文</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>更改界面语言后，重新启动程序才会生效</source>
        <translation>A new interface language takes effect when the program is started again.</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>检查邮箱域名（只查询DNS，不发送邮件）</source>
        <translation>Check e-mail domains (DNS questions only, no mail is sent)</translation>
    </message>
</context>
<context>
    <name>TFrmMain</name>
    <message>
        <source>系统提示</source>
        <translation>Corvid</translation>
    </message>
    <message>
        <source>升级</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>软件升级</source>
        <translation>Software update</translation>
    </message>
    <message>
        <source>下载进度</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>强制更新</source>
        <translation>Reinstall</translation>
    </message>
    <message>
        <source>配置</source>
        <translation>Configure</translation>
    </message>
    <message>
        <source>输入框</source>
        <translation>Input</translation>
    </message>
    <message>
        <source>请输入登陆ftp密码</source>
        <translation>Enter the FTP password</translation>
    </message>
    <message>
        <source>确认要退出程序吗？</source>
        <translation>Quit the updater?</translation>
    </message>
    <message>
        <source>文件还没有下载完毕，确认要中断吗？</source>
        <translation>The download has not finished. Stop it?</translation>
    </message>
    <message>
        <source>请输入UpdateInfo.xml的下载路径</source>
        <translation>Enter the download address of UpdateInfo.xml</translation>
    </message>
    <message>
        <source>服务器有新版软件,是否更新？</source>
        <translation>A new version is available on the server. Update now?</translation>
    </message>
    <message>
        <source>发现新版本 %1，请通过系统的软件包管理器更新。</source>
        <translation>Version %1 is available; please update through the system package manager.</translation>
    </message>
</context>
<context>
    <name>Updater</name>
    <message>
        <source>无法识别的文件编码：</source>
        <translation>Unknown file encoding: </translation>
    </message>
    <message>
        <source>更新信息文件格式错误（第%1行第%2列）：%3</source>
        <translation>The update information file is malformed (line %1, column %2): %3</translation>
    </message>
    <message>
        <source>无法打开文件 %1：%2</source>
        <translation>Cannot open %1: %2</translation>
    </message>
    <message>
        <source>无法读取文件 %1：%2</source>
        <translation>Cannot read %1: %2</translation>
    </message>
    <message>
        <source>没有名称</source>
        <translation>no name</translation>
    </message>
    <message>
        <source>绝对路径</source>
        <translation>absolute path</translation>
    </message>
    <message>
        <source>路径含有“..”</source>
        <translation>path contains &quot;..&quot;</translation>
    </message>
    <message>
        <source>链接</source>
        <translation>link</translation>
    </message>
    <message>
        <source>特殊文件</source>
        <translation>special file</translation>
    </message>
    <message>
        <source>无法打开压缩文件 %1：%2</source>
        <translation>Cannot open the archive %1: %2</translation>
    </message>
    <message>
        <source>无法读取压缩文件 %1：%2</source>
        <translation>Cannot read the archive %1: %2</translation>
    </message>
    <message>
        <source>压缩文件 %1 中的条目 %2 不安全（%3），已拒绝</source>
        <translation>Entry %2 of the archive %1 is unsafe (%3); refused</translation>
    </message>
    <message>
        <source>压缩文件 %1 中的条目 %2 不安全（没有文件名），已拒绝</source>
        <translation>Entry %2 of the archive %1 is unsafe (no file name); refused</translation>
    </message>
    <message>
        <source>压缩文件 %1 中的条目 %2 %3，已拒绝</source>
        <translation>Entry %2 of the archive %1 %3; refused</translation>
    </message>
    <message>
        <source>与条目 %1 落在同一位置</source>
        <translation>lands where entry %1 does</translation>
    </message>
    <message>
        <source>位于文件条目 %1 之下</source>
        <translation>lies under the file entry %1</translation>
    </message>
    <message>
        <source>无法创建文件夹 %1</source>
        <translation>Cannot create the folder %1</translation>
    </message>
    <message>
        <source>指向目标文件夹之外</source>
        <translation>points outside the target folder</translation>
    </message>
    <message>
        <source>需要文件夹 %1，目标文件夹中那里却是文件</source>
        <translation>needs the folder %1, but the target folder has a file there</translation>
    </message>
    <message>
        <source>是文件，目标文件夹中那里却是文件夹 %1</source>
        <translation>is a file, but the target folder has the folder %1 there</translation>
    </message>
    <message>
        <source>压缩文件 %1 中的条目 %2 指向目标文件夹之外，已拒绝</source>
        <translation>Entry %2 of the archive %1 points outside the target folder; refused</translation>
    </message>
    <message>
        <source>无法替换 %1</source>
        <translation>Cannot replace %1</translation>
    </message>
    <message>
        <source>无法解压 %1：%2</source>
        <translation>Cannot unpack %1: %2</translation>
    </message>
    <message>
        <source>无法写入 %1：%2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>传输已被中断</source>
        <translation>The transfer was interrupted</translation>
    </message>
    <message>
        <source>网络错误</source>
        <translation>Network error</translation>
    </message>
    <message>
        <source>错误，出现在事件IdHTTP1Work中</source>
        <translation>Error in the HTTP download progress handler</translation>
    </message>
    <message>
        <source>不可识别的地址</source>
        <translation>Unrecognised address</translation>
    </message>
    <message>
        <source>无法写入文件 %1：%2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>服务器没有返回数据</source>
        <translation>The server returned no data</translation>
    </message>
    <message>
        <source>错误，出现在事件IdFTP1WorkBegin中</source>
        <translation>Error at the start of the FTP download</translation>
    </message>
    <message>
        <source>错误，出现在事件IdFTP1Work中</source>
        <translation>Error in the FTP download progress handler</translation>
    </message>
    <message>
        <source>校验 %1 文件失败</source>
        <translation>Checking %1 failed</translation>
    </message>
    <message>
        <source>未经校验安装 %1（更新信息文件中没有 CheckCode）</source>
        <translation>Installing %1 unchecked (the update information file has no CheckCode)</translation>
    </message>
    <message>
        <source>正在更新本地文件，请稍候。。。</source>
        <translation>Updating the local files, please wait...</translation>
    </message>
    <message>
        <source>正在更新%1文件，请稍候。。。</source>
        <translation>Updating %1, please wait...</translation>
    </message>
    <message>
        <source>复制 %1 文件失败</source>
        <translation>Copying %1 failed</translation>
    </message>
    <message>
        <source>更新本地文件完毕</source>
        <translation>Local files updated</translation>
    </message>
    <message>
        <source>恭喜您，程序已经升级到最新版本！</source>
        <translation>Done: the program is now at the latest version.</translation>
    </message>
    <message>
        <source>启动程序失败：</source>
        <translation>Could not start the program: </translation>
    </message>
    <message>
        <source><byte value="xd"/><byte value="xd"/>以下程序无法启动：<byte value="xd"/></source>
        <translation><byte value="xd"/><byte value="xd"/>These programs could not be started:<byte value="xd"/></translation>
    </message>
    <message>
        <source>下载已被用户中断</source>
        <translation>Download stopped by the user</translation>
    </message>
    <message>
        <source>%1（无法运行）</source>
        <translation>%1 (cannot run)</translation>
    </message>
    <message>
        <source>%1（没有运行权限）</source>
        <translation>%1 (not executable)</translation>
    </message>
    <message>
        <source>没有更新公钥，无法验证更新信息文件，已拒绝</source>
        <translation>No update key to verify the update information file; refused</translation>
    </message>
    <message>
        <source>更新信息文件没有签名，已拒绝</source>
        <translation>The update information file is not signed; refused</translation>
    </message>
    <message>
        <source>更新公钥无效</source>
        <translation>The update key is not valid</translation>
    </message>
    <message>
        <source>更新信息文件签名无效，已拒绝</source>
        <translation>The update information file has a bad signature; refused</translation>
    </message>
    <message>
        <source>本程序构建时没有内置更新公钥（CORVID_UPDATE_PUBKEY_FILE），也没有设置 CORVID_UPDATE_PUBKEY，自动更新已关闭</source>
        <translation>This build has no built-in update key (CORVID_UPDATE_PUBKEY_FILE) and CORVID_UPDATE_PUBKEY is not set; automatic updates are off</translation>
    </message>
    <message>
        <source>无法读取 CORVID_UPDATE_PUBKEY 所指的公钥文件 %1，自动更新已关闭</source>
        <translation>Cannot read the key file %1 that CORVID_UPDATE_PUBKEY names; automatic updates are off</translation>
    </message>
    <message>
        <source>更新公钥不是有效的 Ed25519 公钥（%1），自动更新已关闭</source>
        <translation>The update key is not a valid Ed25519 public key (%1); automatic updates are off</translation>
    </message>
    <message>
        <source>程序内置</source>
        <translation>built in</translation>
    </message>
    <message>
        <source>升级过程中出现如下错误：</source>
        <translation>The update failed with this error: </translation>
    </message>
    <message>
        <source>升级过程中出现如下错误：<byte value="xd"/><byte value="xd"/></source>
        <translation>The update failed with this error:<byte value="xd"/><byte value="xd"/></translation>
    </message>
    <message>
        <source><byte value="xd"/><byte value="xd"/>是否继续下载？</source>
        <translation><byte value="xd"/><byte value="xd"/>Continue downloading?</translation>
    </message>
    <message>
        <source>正在升级中，请勿使用软件。。。</source>
        <translation>Updating; please do not use the program...</translation>
    </message>
    <message>
        <source>当前系统及文件都是最新的，无需更新</source>
        <translation>Everything is up to date; nothing to update</translation>
    </message>
    <message>
        <source>当前系统及文件都是最新的，无需更新！</source>
        <translation>Everything is up to date; nothing to update.</translation>
    </message>
</context>
</TS>
